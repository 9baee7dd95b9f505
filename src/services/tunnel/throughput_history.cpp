/*
 * Turns cumulative byte counters into rates by comparing each reading with the one before it. The
 * last reading, the points and the broadcast live in one function-local state that has no lock of
 * its own.
 */
#include "tunnel/throughput_history.h"

#include "tunnel/veldra_vpn_service.h"

#include <QElapsedTimer>

#include <optional>

namespace {
struct Reading {
    qint64 atMs;
    TunnelStats stats;
};
struct State {
    std::optional<Reading> last;
    QList<ThroughputHistory::Point> points;
    Broadcast<bool> changes;
};
State &state() {
    static State s;
    return s;
}
qint64 nowMs() {
    static QElapsedTimer clock = [] {
        QElapsedTimer c;
        c.start();
        return c;
    }();
    return clock.elapsed();
}
} // namespace

void ThroughputHistory::record(const TunnelStats &stats) {
    record(stats, nowMs());
}

void ThroughputHistory::record(const TunnelStats &stats, qint64 atMs) {
    State &s = state();
    const Reading now{atMs, stats};
    // The new reading becomes the base even when the function returns early below, so the next
    // rate is measured from it.
    const std::optional<Reading> before = std::exchange(s.last, now);
    if (!before || atMs <= before->atMs) return;
    if (stats.rxBytes < before->stats.rxBytes || stats.txBytes < before->stats.txBytes) {
        // A new tunnel counts from zero again: a new session.
        s.points.clear();
        s.changes.publish(true);
        return;
    }
    const double seconds = double(atMs - before->atMs) / 1000.0;
    // With 3000 more bytes received over 1500 ms, the rate is 3000 / 1.5 = 2000 per second.
    s.points.append({atMs, double(stats.rxBytes - before->stats.rxBytes) / seconds,
                     double(stats.txBytes - before->stats.txBytes) / seconds});
    // For a reading at 400000 ms the limit is 100000; a point exactly there stays.
    const qint64 oldest = atMs - std::chrono::milliseconds(span).count();
    while (!s.points.isEmpty() && s.points.first().atMs < oldest)
        s.points.removeFirst();
    s.changes.publish(true);
}

QList<ThroughputHistory::Point> ThroughputHistory::points() {
    return state().points;
}

void ThroughputHistory::clear() {
    state().last.reset();
    state().points.clear();
    state().changes.publish(true);
}

Broadcast<bool> &ThroughputHistory::changes() {
    return state().changes;
}

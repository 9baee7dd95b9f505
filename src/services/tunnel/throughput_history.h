#pragma once

#include "core/observable.h"

#include <QList>

#include <chrono>

struct TunnelStats;

// The session's throughput over the last minutes, from the byte counters the
// tunnel helper reports: every successful counter reading of the tunnel
// service lands here (the dashboards read them while they are shown, so
// nothing is read, kept or drawn while the window is hidden). Counters that
// go back (a new tunnel) start a new session.
class ThroughputHistory {
public:
    struct Point {
        qint64 atMs = 0;        // on the monotonic clock
        double rxPerSecond = 0; // bytes
        double txPerSecond = 0;
    };
    // What the chart spans; older points are dropped.
    static constexpr std::chrono::minutes span{5};

    // `atMs`: when the counters were read (tests give their own times).
    static void record(const TunnelStats &stats);
    static void record(const TunnelStats &stats, qint64 atMs);
    // One point per pair of readings, oldest first.
    static QList<Point> points();
    static void clear();
    // After every new point or clear.
    static Broadcast<bool> &changes();
};

/*
 * Turns WireGuard's text answers into one WgSample and judges whether its handshake is recent
 * enough. Both parsers start from a zeroed sample and feed each peer's figures through the same
 * two helpers, so the handshake ends as a maximum and the byte counts as sums. One malformed
 * figure discards the whole sample, so a caller gets no partial totals. The freshness test works
 * on the sample and a time passed in, without reading a clock.
 */
#include "wg_status.h"

#include <algorithm>
#include <limits>

#include <QList>

namespace tunneld {

namespace {
// A counter or time as WireGuard prints it: a non-negative decimal. Sums
// over peers stop at the largest value instead of wrapping around to a
// negative figure.
bool addCounter(qint64 &sum, const QByteArray &text) {
    bool ok = false;
    const qint64 v = text.toLongLong(&ok);
    if (!ok || v < 0) return false;
    // Both operands are non-negative here, so the subtraction cannot overflow, whereas testing sum
    // + v directly could.
    sum = v > std::numeric_limits<qint64>::max() - sum ? std::numeric_limits<qint64>::max() : sum + v;
    return true;
}

bool maxOf(qint64 &newest, const QByteArray &text) {
    bool ok = false;
    const qint64 v = text.toLongLong(&ok);
    if (!ok || v < 0) return false;
    newest = std::max(newest, v);
    return true;
}
} // namespace

std::optional<WgSample> parseUapiGet(const QByteArray &reply) {
    WgSample s;
    bool sawErrno = false;
    for (const QByteArray &line : reply.split('\n')) {
        if (line.isEmpty()) continue;
        const int eq = line.indexOf('=');
        // Rejects a line with no '=' (-1) as well as one with an empty key (0).
        if (eq <= 0) return std::nullopt;
        const QByteArray key = line.left(eq);
        if (key == "private_key" || key == "preshared_key") continue; // never copied anywhere
        const QByteArray value = line.mid(eq + 1);
        // Stays true for keys not matched below, so other fields are skipped without failing the
        // parse.
        bool ok = true;
        if (key == "errno") {
            sawErrno = true;
            // Text that is not a number also converts to 0, so ok must be checked too.
            if (value.toInt(&ok) != 0 || !ok) return std::nullopt;
        } else if (key == "last_handshake_time_sec") {
            ok = maxOf(s.lastHandshakeSec, value);
        } else if (key == "rx_bytes") {
            ok = addCounter(s.rxBytes, value);
        } else if (key == "tx_bytes") {
            ok = addCounter(s.txBytes, value);
        }
        if (!ok) return std::nullopt;
    }
    // Without an errno line the reply may be cut short, and its sums incomplete.
    if (!sawErrno) return std::nullopt;
    return s;
}

std::optional<WgSample> parseWgShow(const QByteArray &handshakes, const QByteArray &transfer) {
    WgSample s;
    for (const QByteArray &line : handshakes.split('\n')) {
        if (line.trimmed().isEmpty()) continue;
        const QList<QByteArray> f = line.trimmed().split('\t');
        if (f.size() != 2 || !maxOf(s.lastHandshakeSec, f.at(1))) return std::nullopt;
    }
    for (const QByteArray &line : transfer.split('\n')) {
        if (line.trimmed().isEmpty()) continue;
        const QList<QByteArray> f = line.trimmed().split('\t');
        if (f.size() != 3 || !addCounter(s.rxBytes, f.at(1)) || !addCounter(s.txBytes, f.at(2)))
            return std::nullopt;
    }
    return s;
}

qint64 handshakeFreshLimitSec(int maxKeepaliveSec) {
    // A keepalive of 25 gives 180 + 25 + 15 = 220 seconds; a negative one counts as 0.
    return 180 + std::max(0, maxKeepaliveSec) + 15;
}

bool handshakeFresh(const WgSample &sample, qint64 nowSec, int maxKeepaliveSec) {
    // Zero means no handshake yet; a clock near the epoch would otherwise make it look fresh.
    if (sample.lastHandshakeSec <= 0) return false;
    // A clock step backwards makes the age negative: the handshake is still the newest we know.
    return nowSec - sample.lastHandshakeSec <= handshakeFreshLimitSec(maxKeepaliveSec);
}

} // namespace tunneld

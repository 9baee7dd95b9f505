#include "wg_status.h"

#include <QList>

namespace tunneld {

std::optional<WgSample> parseUapiGet(const QByteArray &reply) {
    WgSample s;
    bool sawErrno = false;
    for (const QByteArray &line : reply.split('\n')) {
        if (line.isEmpty()) continue;
        const int eq = line.indexOf('=');
        if (eq <= 0) return std::nullopt;
        const QByteArray key = line.left(eq);
        if (key == "private_key" || key == "preshared_key") continue; // never copied anywhere
        const QByteArray value = line.mid(eq + 1);
        bool ok = true;
        if (key == "errno") {
            sawErrno = true;
            if (value.toInt(&ok) != 0 || !ok) return std::nullopt;
        } else if (key == "last_handshake_time_sec") {
            s.lastHandshakeSec = std::max(s.lastHandshakeSec, value.toLongLong(&ok));
        } else if (key == "rx_bytes") {
            s.rxBytes += value.toLongLong(&ok);
        } else if (key == "tx_bytes") {
            s.txBytes += value.toLongLong(&ok);
        }
        if (!ok) return std::nullopt;
    }
    if (!sawErrno) return std::nullopt;
    return s;
}

std::optional<WgSample> parseWgShow(const QByteArray &handshakes, const QByteArray &transfer) {
    WgSample s;
    bool ok = true;
    for (const QByteArray &line : handshakes.split('\n')) {
        if (line.trimmed().isEmpty()) continue;
        const QList<QByteArray> f = line.trimmed().split('\t');
        if (f.size() != 2) return std::nullopt;
        s.lastHandshakeSec = std::max(s.lastHandshakeSec, f.at(1).toLongLong(&ok));
        if (!ok) return std::nullopt;
    }
    for (const QByteArray &line : transfer.split('\n')) {
        if (line.trimmed().isEmpty()) continue;
        const QList<QByteArray> f = line.trimmed().split('\t');
        if (f.size() != 3) return std::nullopt;
        bool okRx = true, okTx = true;
        s.rxBytes += f.at(1).toLongLong(&okRx);
        s.txBytes += f.at(2).toLongLong(&okTx);
        if (!okRx || !okTx) return std::nullopt;
    }
    return s;
}

qint64 handshakeFreshLimitSec(int maxKeepaliveSec) {
    return 180 + std::max(0, maxKeepaliveSec) + 15;
}

bool handshakeFresh(const WgSample &sample, qint64 nowSec, int maxKeepaliveSec) {
    if (sample.lastHandshakeSec <= 0) return false;
    // A clock step backwards makes the age negative: the handshake is still the newest we know.
    return nowSec - sample.lastHandshakeSec <= handshakeFreshLimitSec(maxKeepaliveSec);
}

} // namespace tunneld

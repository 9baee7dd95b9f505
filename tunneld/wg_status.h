#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// What the helper reads back from WireGuard: the newest handshake and the
// byte counters, summed over the peers. Only these three numbers leave the
// readers below; private keys that the UAPI answer carries are skipped while
// parsing and never kept.

namespace tunneld {

struct WgSample {
    qint64 lastHandshakeSec = 0; // UNIX seconds of the newest handshake, 0 = none yet
    qint64 rxBytes = 0;
    qint64 txBytes = 0;
};

// The answer of a wireguard-go UAPI "get=1" ("key=value" lines ending with
// "errno=N" and an empty line). Empty when the answer is malformed or errno
// is not 0.
std::optional<WgSample> parseUapiGet(const QByteArray &reply);

// `wg show IFACE latest-handshakes` and `wg show IFACE transfer`:
// "PUBKEY\tSECONDS" and "PUBKEY\tRX\tTX" lines. The helper reads the kernel
// module by netlink (wg_device.h); this reader of wg's own output stays for
// the diagnostics of a person and the tests that hold it to the same sums.
std::optional<WgSample> parseWgShow(const QByteArray &handshakes, const QByteArray &transfer);

// WireGuard rejects a session 180 s after its handshake and retries a failed
// handshake after 5 s (the first retry of a blocked path comes ~15 s later);
// with a keep-alive the peers re-handshake well inside that. A handshake
// older than this limit means the tunnel no longer carries traffic.
qint64 handshakeFreshLimitSec(int maxKeepaliveSec);

// "connected" needs a handshake that happened and is still fresh.
bool handshakeFresh(const WgSample &sample, qint64 nowSec, int maxKeepaliveSec);

} // namespace tunneld

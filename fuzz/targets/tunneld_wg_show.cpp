// What the helper reads back from WireGuard: `wg show` output (two texts,
// split at the first NUL byte) and the UAPI "get=1" answer. Counters are
// summed over peers and must never come out negative.
#include "support/fuzz_target.h"

#include "wg_status.h"

QUELTA_FUZZ_TARGET(tunneld_wg_show) {
    using namespace tunneld;
    const QByteArray in = fuzz::bytes(data, size);
    const auto [handshakes, transfer] = fuzz::splitAtNul(in);
    for (const auto &sample : {parseWgShow(handshakes, transfer), parseUapiGet(in)}) {
        if (!sample) continue;
        QUELTA_FUZZ_CHECK(sample->rxBytes >= 0 && sample->txBytes >= 0 && sample->lastHandshakeSec >= 0,
                          QStringLiteral("%1 %2 %3")
                              .arg(sample->rxBytes)
                              .arg(sample->txBytes)
                              .arg(sample->lastHandshakeSec));
        (void)handshakeFresh(*sample, 1'800'000'000, 25);
    }
    return 0;
}

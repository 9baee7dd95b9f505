// The tunnel service's handling of a configuration text from the back end:
// the normaliser (one resolver, a keep-alive), the keep-alive pass over
// [Peer] sections, the endpoint parser and the log sanitiser. The sanitised
// text must never show a private or preshared key, whatever the key's case
// (WireGuard reads keys without regard to case).
#include "support/client_platform.h"
#include "support/fuzz_target.h"

#include "tunnel/tunnel_test_access.h"
#include "tunnel/veldra_vpn_service.h"

QUELTA_FUZZ_TARGET(tunnel_conf) {
    fuzz::memoryPrefs();
    const QString conf = QString::fromUtf8(fuzz::bytes(data, size));
    const QString normalized = VeldraVpnService::normalizeWireGuardConfig(conf);
    const QString ready = VeldraVpnServiceTestAccess::ensurePersistentKeepalive(normalized);
    if (const auto endpoint = VeldraVpnService::parseEndpoint(ready)) (void)endpoint->ip.size();
    (void)VeldraVpnService::parseEndpoint(conf);

    for (const QString &text : {conf, ready}) {
        const QString logged = VeldraVpnService::sanitizeWireGuardConfigForLog(text);
        for (const QString &line : logged.split(QLatin1Char('\n'))) {
            // A line that names a key, with or without its "=", shows no value.
            const QString t = line.trimmed();
            for (const QLatin1String secret : {QLatin1String("privatekey"), QLatin1String("presharedkey")}) {
                if (!t.startsWith(secret, Qt::CaseInsensitive)) continue;
                const QString rest = t.mid(secret.size());
                if (!rest.isEmpty() && rest.at(0) != QLatin1Char('=') && !rest.at(0).isSpace()) continue;
                QUELTA_FUZZ_CHECK(t.endsWith(QLatin1String("= ***")), line);
            }
        }
    }
    return 0;
}

// The helper's configuration parser: any text a local user sends with
// "connect". Whatever it accepts must come out as a `wg setconf` text made
// of the known keys only, one per line, and as addresses that read back the
// same (they become `ip` arguments).
#include "support/fuzz_target.h"

#include "config.h"

#include <QSet>

QUELTA_FUZZ_TARGET(tunneld_config) {
    using namespace tunneld;
    const QString text = QString::fromUtf8(fuzz::bytes(data, size));
    const ParseResult r = parseConfig(text);
    QUELTA_FUZZ_CHECK(r.config.has_value() != r.error.has_value(), QString());
    if (r.error) {
        (void)r.error->details();
        return 0;
    }
    const TunnelConfig &c = *r.config;
    QUELTA_FUZZ_CHECK(c.mtu >= kMinMtu && c.mtu <= kMaxMtu, QString::number(c.mtu));
    QUELTA_FUZZ_CHECK(c.peers.size() <= kMaxPeers && c.addresses.size() <= kMaxAddresses, QString());
    QUELTA_FUZZ_CHECK(isValidKey(c.privateKey), QString());
    for (const Cidr &a : c.addresses)
        QUELTA_FUZZ_CHECK(Cidr::parse(a.text()) == a, a.text());
    for (const Cidr &route : c.splitRoutes())
        QUELTA_FUZZ_CHECK(!route.isDefaultRoute() && Cidr::parse(route.text()) == route, route.text());
    (void)c.fullTunnel4();
    (void)c.fullTunnel6();
    (void)c.maxKeepalive();

    static const QSet<QByteArray> known{
        "[Interface]", "[Peer]",       "PrivateKey", "ListenPort", "FwMark",
        "PublicKey",   "PresharedKey", "Endpoint",   "AllowedIPs", "PersistentKeepalive"};
    const QByteArray setconf = buildSetconfText(c, 0x51);
    for (const QByteArray &line : setconf.split('\n')) {
        if (line.isEmpty()) continue;
        const qsizetype eq = line.indexOf(" = ");
        const QByteArray key = eq < 0 ? line : line.left(eq);
        QUELTA_FUZZ_CHECK(known.contains(key), QString::fromLatin1(line));
        QUELTA_FUZZ_CHECK(!line.contains('\r') && !line.contains('\0'), QString::fromLatin1(line));
    }
    return 0;
}

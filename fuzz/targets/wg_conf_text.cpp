// The configuration-text rewrites of the own-server plans: the [Peer] patch
// (the split-tunnel routes and keep-alive), the LAN and tunnel subnets, and
// the "is this a configuration" check. The patch must be stable (patching
// twice changes nothing more), must leave a text without [Peer] alone, and
// must make the first peer read back each value it wrote.
#include "support/fuzz_target.h"

#include "tunnel/wg_conf_text.h"

#include <QRegularExpression>

QUELTA_FUZZ_TARGET(wg_conf_text) {
    if (size == 0) return 0;
    static const QList<WgConfText::Overrides> overrideSets{
        {{QStringLiteral("PersistentKeepalive"), QStringLiteral("25")},
         {QStringLiteral("AllowedIPs"), QStringLiteral("192.168.1.0/24")}},
        {{QStringLiteral("Endpoint"), QStringLiteral("[2001:db8::1]:51820")}},
        {{QStringLiteral("AllowedIPs"), QStringLiteral("0.0.0.0/0, ::/0")},
         {QStringLiteral("persistentkeepalive"), QStringLiteral("0")},
         {QStringLiteral("PresharedKey"), QStringLiteral("k")}},
    };
    const WgConfText::Overrides &overrides = overrideSets[data[0] % overrideSets.size()];
    const QString conf = QString::fromUtf8(fuzz::bytes(data + 1, size - 1));

    const QString patched = WgConfText::patchPeerSections(conf, overrides);
    QUELTA_FUZZ_CHECK(WgConfText::patchPeerSections(patched, overrides) == patched, patched);
    bool hasPeer = false;
    for (const QString &line : conf.split(QLatin1Char('\n'))) {
        QString t = line.trimmed().toLower();
        if (!t.startsWith(QLatin1Char('['))) continue;
        t.remove(0, 1);
        if (t.endsWith(QLatin1Char(']'))) t.chop(1);
        hasPeer = hasPeer || t.trimmed() == QLatin1String("peer");
    }
    if (!hasPeer) QUELTA_FUZZ_CHECK(patched == conf, patched);
    if (hasPeer) {
        // The first override of a key (any case) is the one that wins.
        const auto &first = overrides.first();
        const auto value = WgConfText::firstValue(patched, QStringLiteral("peer"), first.first);
        QUELTA_FUZZ_CHECK(value == first.second, patched);
    }

    static const QRegularExpression net24(QStringLiteral("^\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}\\.0/24$"));
    QString why;
    for (const QString &line : conf.split(QLatin1Char('\n')).mid(0, 64)) {
        if (const auto lan = WgConfText::privateLanSubnet(line, &why))
            QUELTA_FUZZ_CHECK(net24.match(*lan).hasMatch(), *lan);
        else
            QUELTA_FUZZ_CHECK(!why.isEmpty(), line);
    }
    if (const auto subnet = WgConfText::tunnelSubnet(conf))
        QUELTA_FUZZ_CHECK(net24.match(*subnet).hasMatch(), *subnet);
    (void)WgConfText::looksLikeConfig(conf);
    return 0;
}

// The invited dashboard's pure text functions: the split-tunnel rewrite
// (replaces keys in any case, never appends a second line; a LAN route only
// for a private address; the user's own LAN is never taken over), the
// endpoint's host and the byte figures.
#include "pages/invited_dashboard/invited_dashboard_flows.h"
#include "pages/invited_dashboard/invited_home_section.h"

#include <QtTest>

using F = InvitedDashboardFlows;

namespace {
const QString kInterface = QStringLiteral("[Interface]\nPrivateKey = a\nAddress = 10.8.0.5/32\n");

int countKey(const QString &conf, const QString &key) {
    int n = 0;
    for (const QString &line : conf.split('\n'))
        if (line.trimmed().section('=', 0, 0).trimmed().compare(key, Qt::CaseInsensitive) == 0) ++n;
    return n;
}
} // namespace

class InvitedConfTextTest : public QObject {
    Q_OBJECT
private slots:
    void splitRewrite_data() {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<QString>("localIp");
        QTest::addColumn<QString>("ownLan"); // "" = none
        QTest::addColumn<QString>("allowed");
        QTest::newRow("keys added at the end of the peer")
            << "[Peer]\nPublicKey = p\nEndpoint = 1.2.3.4:51820"
            << "192.168.1.34"
            << ""
            << "192.168.1.0/24, 10.8.0.0/24";
        QTest::newRow("lower-case allowedips replaced, not doubled")
            << "[Peer]\nallowedips = 0.0.0.0/0\nPublicKey = p"
            << "192.168.77.10"
            << ""
            << "192.168.77.0/24, 10.8.0.0/24";
        // Both keys are already there in other spellings. The keepalive of 10 must become 25 in
        // place, as a second line would make countKey return 2.
        QTest::newRow("odd case and spaces")
            << "[Peer]\n  AllowedIps=0.0.0.0/0, ::/0\npersistentkeepalive = 10"
            << "10.1.2.3"
            << ""
            << "10.1.2.0/24, 10.8.0.0/24";
        QTest::newRow("public local ip routes nothing extra") << "[Peer]\nAllowedIPs = 0.0.0.0/0"
                                                              << "8.8.8.8"
                                                              << ""
                                                              << "10.8.0.0/24";
        QTest::newRow("host name routes nothing extra") << "[Peer]\nAllowedIPs = 0.0.0.0/0"
                                                        << "nas.local"
                                                        << ""
                                                        << "10.8.0.0/24";
        QTest::newRow("no local ip") << "[Peer]\nAllowedIPs = 0.0.0.0/0"
                                     << ""
                                     << ""
                                     << "10.8.0.0/24";
        QTest::newRow("server LAN is the user's own LAN: only the server") << "[Peer]\nAllowedIPs = 0.0.0.0/0"
                                                                           << "192.168.1.20"
                                                                           << "192.168.1.34/24"
                                                                           << "192.168.1.20/32, 10.8.0.0/24";
        QTest::newRow("own LAN wider than the server's") << "[Peer]\nAllowedIPs = 0.0.0.0/0"
                                                         << "10.20.30.40"
                                                         << "10.0.0.5/8"
                                                         << "10.20.30.40/32, 10.8.0.0/24";
        QTest::newRow("a different own LAN leaves the route whole") << "[Peer]\nAllowedIPs = 0.0.0.0/0"
                                                                    << "192.168.77.10"
                                                                    << "192.168.50.2/24"
                                                                    << "192.168.77.0/24, 10.8.0.0/24";
    }
    void splitRewrite() {
        QFETCH(QString, peer);
        QFETCH(QString, localIp);
        QFETCH(QString, ownLan);
        QFETCH(QString, allowed);
        QList<OwnNetwork> own;
        if (!ownLan.isEmpty()) own << QHostAddress::parseSubnet(ownLan);
        if (!ownLan.isEmpty()) own.last().first = QHostAddress(ownLan.section('/', 0, 0));
        // An empty cell stands for no local address and is passed as nullopt, not as an empty
        // string.
        const QString out = F::_patchConfForSplitTunnel(
            kInterface + peer, localIp.isEmpty() ? std::nullopt : std::optional<QString>(localIp), own);
        // Exactly one line per key, in any case, shows that an existing line was replaced and a
        // missing one added.
        QCOMPARE(countKey(out, "AllowedIPs"), 1);
        QCOMPARE(countKey(out, "PersistentKeepalive"), 1);
        QVERIFY2(out.contains("AllowedIPs = " + allowed), qPrintable(out));
        QVERIFY(out.contains("PersistentKeepalive = 25"));
        // The interface is left alone.
        QVERIFY(out.startsWith(kInterface));
    }

    void nothingToRouteKeepsAllowedIps() {
        // An interface address outside the private ranges and no LAN: no
        // AllowedIPs value, the peer's own line stays.
        const QString conf = "[Interface]\nAddress = fd66::2/128\n[Peer]\nAllowedIPs = 0.0.0.0/0";
        // With no list of own networks passed, the default applies. The keepalive is still added
        // even though the routes are left alone.
        const QString out = F::_patchConfForSplitTunnel(conf, std::nullopt);
        QVERIFY(out.contains("AllowedIPs = 0.0.0.0/0"));
        QCOMPARE(countKey(out, "PersistentKeepalive"), 1);
    }

    void endpoint_data() {
        QTest::addColumn<QString>("conf");
        QTest::addColumn<QString>("host");
        QTest::newRow("ipv4") << "[Peer]\nEndpoint = 203.0.113.2:51820"
                              << "203.0.113.2";
        QTest::newRow("any case") << "[peer]\n endpoint=vpn.example.net:443"
                                  << "vpn.example.net";
        // The address has colons of its own, so the port must be cut after the closing bracket; a
        // cut at the first colon would leave "[2001".
        QTest::newRow("brackets kept") << "[Peer]\nEndpoint = [2001:db8::1]:51820"
                                       << "[2001:db8::1]";
        QTest::newRow("no port") << "[Peer]\nEndpoint = host"
                                 << "host";
        // The key counts under [Peer] alone, so this Endpoint gives no host. "none" is the test's
        // word for nullopt, put in by value_or.
        QTest::newRow("interface line ignored") << "[Interface]\nEndpoint = 1.1.1.1:1\n[Peer]\nPublicKey = x"
                                                << "none";
        QTest::newRow("none") << "[Peer]\nPublicKey = x"
                              << "none";
    }
    void endpoint() {
        QFETCH(QString, conf);
        QFETCH(QString, host);
        QCOMPARE(F::_extractEndpoint(conf).value_or("none"), host);
    }

    void fmtBytes_data() {
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("text");
        // A negative count is turned into nullopt by the test below, as a column cannot hold "no
        // value" itself.
        QTest::newRow("none") << qint64(-1) << "—";
        QTest::newRow("0") << qint64(0) << "0 B";
        QTest::newRow("1023") << qint64(1023) << "1023 B";
        QTest::newRow("1024") << qint64(1024) << "1.0 KB";
        QTest::newRow("1536") << qint64(1536) << "1.5 KB";
        // The unit is picked from the raw count, before rounding: 1048575 is below 1048576, so it
        // stays in KB, and 1023.999 rounds to 1024.0.
        QTest::newRow("1048575") << qint64(1048575) << "1024.0 KB";
        QTest::newRow("1 MB") << qint64(1048576) << "1.0 MB";
        QTest::newRow("just under 1 GB") << qint64(1073741823) << "1024.0 MB";
        QTest::newRow("1 GB") << qint64(1073741824) << "1.00 GB";
        // 5905580032 / 1073741824 = 5.5. GB figures have two decimals, the smaller units one.
        QTest::newRow("5.5 GB") << qint64(5905580032) << "5.50 GB";
    }
    void fmtBytes() {
        QFETCH(qint64, count);
        QFETCH(QString, text);
        QCOMPARE(F::_fmtBytes(count < 0 ? std::nullopt : std::optional<qint64>(count)), text);
    }

    void latencyColours_data() {
        QTest::addColumn<int>("ms");
        QTest::addColumn<QString>("colour");
        QTest::newRow("none") << -1 << "#9ca3af";
        // The limits belong to the better colour: 80 is still green and 180 still amber.
        QTest::newRow("80 green") << 80 << "#16a34a";
        QTest::newRow("81 amber") << 81 << "#f59e0b";
        QTest::newRow("180 amber") << 180 << "#f59e0b";
        QTest::newRow("181 red") << 181 << "#ef4444";
    }
    void latencyColours() {
        QFETCH(int, ms);
        QFETCH(QString, colour);
        // QColor::name() writes lower-case #rrggbb, so the expected colours must be in lower case
        // too.
        QCOMPARE(InvitedHomeSection::latencyColour(ms < 0 ? std::nullopt : std::optional<int>(ms)).name(),
                 colour);
    }
};

QTEST_MAIN(InvitedConfTextTest)
#include "invited_conf_text_test.moc"

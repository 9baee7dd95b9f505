/*
 * Feeds configuration texts and address strings to the static WgConfText functions and compares
 * the results with literal expectations. QtTest runs each *_data() function first and then calls
 * the test of the same name once per row. In the subnet tables an empty expected string means that
 * the optional result must hold nothing. The tests share only a constant list of overrides and use
 * no files or network, so they can run in any order.
 */
#include "tunnel/wg_conf_text.h"

#include <QtTest>

// The shared configuration-text rewrites: key spelling, repeated lines,
// several or missing [Peer] sections, and which addresses may become routes.
class ConfTextTest : public QObject {
    Q_OBJECT

    static const WgConfText::Overrides &split() {
        // The order counts: keys that a peer lacks are appended in this order, keepalive first, as
        // the expected texts below show.
        static const WgConfText::Overrides o = {
            {QStringLiteral("PersistentKeepalive"), QStringLiteral("25")},
            {QStringLiteral("AllowedIPs"), QStringLiteral("192.168.1.0/24")}};
        return o;
    }

private slots:
    void patchPeer_data() {
        QTest::addColumn<QString>("conf");
        QTest::addColumn<QString>("expected");
        QTest::newRow("replaces in place, appends what is missing")
            << "[Interface]\nPrivateKey = k\n[Peer]\nPublicKey = p\nAllowedIPs = 0.0.0.0/0"
            << "[Interface]\nPrivateKey = k\n[Peer]\nPublicKey = p\nAllowedIPs = 192.168.1.0/24\n"
               "PersistentKeepalive = 25";
        // The key is rewritten in the spelling of the override, while the section header stays as
        // it was. Matching case-sensitively would leave the old line and add a second one.
        QTest::newRow("lower-case keys are replaced, never repeated")
            << "[peer]\nallowedips=0.0.0.0/0\npersistentkeepalive = 10"
            << "[peer]\nAllowedIPs = 192.168.1.0/24\nPersistentKeepalive = 25";
        // The first peer's missing keepalive goes in before the next [Peer] header, not at the end
        // of the text. The second peer lacks both keys and gets both.
        QTest::newRow("each peer gets what it lacks")
            << "[Peer]\nAllowedIPs = 0.0.0.0/0\n[Peer]\nPublicKey = q"
            << "[Peer]\nAllowedIPs = 192.168.1.0/24\nPersistentKeepalive = 25\n[Peer]\nPublicKey = q\n"
               "PersistentKeepalive = 25\nAllowedIPs = 192.168.1.0/24";
        // A key under [Interface] neither changes nor counts as present: the empty peer still
        // receives its own AllowedIPs.
        QTest::newRow("interface keys are left alone")
            << "[Interface]\nAllowedIPs = x\n[Peer]"
            << "[Interface]\nAllowedIPs = x\n[Peer]\nPersistentKeepalive = 25\n"
               "AllowedIPs = 192.168.1.0/24";
        QTest::newRow("no peer section: unchanged") << "[Interface]\nPrivateKey = k\n"
                                                    << "[Interface]\nPrivateKey = k\n";
        // Untouched lines keep their carriage return; replaced and appended lines end without one.
        QTest::newRow("carriage returns stay with their lines")
            << "[Peer]\r\nEndpoint = e:1\r\nAllowedIPs = 0.0.0.0/0\r"
            << "[Peer]\r\nEndpoint = e:1\r\nAllowedIPs = 192.168.1.0/24\nPersistentKeepalive = 25";
    }
    void patchPeer() {
        QFETCH(QString, conf);
        QFETCH(QString, expected);
        QCOMPARE(WgConfText::patchPeerSections(conf, split()), expected);
    }

    void lanSubnet_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("expected"); // empty: no route
        QTest::newRow("192.168") << " 192.168.77.10 "
                                 << "192.168.77.0/24";
        QTest::newRow("10/8") << "10.1.2.3"
                              << "10.1.2.0/24";
        QTest::newRow("172.16/12 edge") << "172.31.255.1"
                                        << "172.31.255.0/24";
        QTest::newRow("172.32 is public") << "172.32.0.1"
                                          << "";
        QTest::newRow("public") << "8.8.8.8"
                                << "";
        QTest::newRow("loopback") << "127.0.0.1"
                                  << "";
        QTest::newRow("short form") << "10.1"
                                    << "";
        QTest::newRow("octet too big") << "192.168.1.256"
                                       << "";
        // QString::toInt() accepts "+1", so converting the octets alone would let this through.
        QTest::newRow("signs and spaces") << "192.168.+1.1"
                                          << "";
        // A suffix makes the whole address invalid; it is not cut off to save the rest.
        QTest::newRow("route injection") << "192.168.1.1/0"
                                         << "";
        QTest::newRow("ipv6") << "fd00::1"
                              << "";
        QTest::newRow("blank") << "  "
                               << "";
    }
    void lanSubnet() {
        QFETCH(QString, address);
        QFETCH(QString, expected);
        QString why;
        const auto got = WgConfText::privateLanSubnet(address, &why);
        QCOMPARE(got.value_or(QString()), expected);
        // The reason is filled in exactly when no route is returned, and stays empty on success.
        QCOMPARE(why.isEmpty(), !expected.isEmpty());
    }

    void tunnelSubnet_data() {
        QTest::addColumn<QString>("conf");
        QTest::addColumn<QString>("expected");
        // The /32 is dropped and the result is always a /24; the IPv6 address after the comma
        // plays no part.
        QTest::newRow("first address of first line") << "[Interface]\nAddress = 10.66.66.2/32, fd66::2/128\n"
                                                     << "10.66.66.0/24";
        QTest::newRow("any case, shared space") << "[INTERFACE]\naddress=100.64.3.4"
                                                << "100.64.3.0/24";
        QTest::newRow("peer address ignored") << "[Peer]\nAddress = 10.0.0.1"
                                              << "";
        QTest::newRow("public tunnel address") << "[Interface]\nAddress = 1.2.3.4/32"
                                               << "";
        QTest::newRow("none") << "[Interface]\nPrivateKey = k"
                              << "";
    }
    void tunnelSubnet() {
        QFETCH(QString, conf);
        QFETCH(QString, expected);
        QCOMPARE(WgConfText::tunnelSubnet(conf).value_or(QString()), expected);
    }

    // Key case is ignored. An interface with a private key but no peer is not enough, and neither
    // JSON nor an empty string passes.
    void looksLikeConfig() {
        QVERIFY(WgConfText::looksLikeConfig(
            QStringLiteral("[Interface]\nprivatekey = a\n[Peer]\nPublicKey = b")));
        QVERIFY(!WgConfText::looksLikeConfig(QStringLiteral("{\"conf\": null}")));
        QVERIFY(!WgConfText::looksLikeConfig(QStringLiteral("[Interface]\nPrivateKey = a")));
        QVERIFY(!WgConfText::looksLikeConfig(QString()));
    }
};

QTEST_GUILESS_MAIN(ConfTextTest)
#include "conf_text_test.moc"

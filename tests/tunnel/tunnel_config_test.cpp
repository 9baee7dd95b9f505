/*
 * Runs tables of sample input through the tunnel code's text and map conversions and compares each
 * result with the expected one. Qt Test calls a slot ending in `_data` first to fill the table,
 * then the slot of the same name once per row, with init and cleanup around every row. Columns are
 * tied to the checks only by their name strings, so a column and the QFETCH or QTEST that reads it
 * must be renamed together. The rows share no state but the platform installed by init, whose
 * resolver setting supplies the DNS address the normalize rows expect.
 */
#include "support/fakes.h"
#include "tunnel_test_access.h"

#include <QtTest>

// The pure parts of the tunnel service: configuration text handling, the
// plug-in's counters and status texts.
class TunnelConfigTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TestPlatform> m_platform;

    // Joins with a single "\n" and puts none after the last line, so an expected text built here
    // also checks that the result has no trailing line break.
    static QString lines(std::initializer_list<const char *> l) {
        QStringList out;
        for (const char *s : l)
            out << QString::fromUtf8(s);
        return out.join('\n');
    }

private slots:
    void init() {
        m_platform = std::make_unique<TestPlatform>();
        // Differs from each address in the DNS row's input, so finding it in the output shows that
        // it came from the settings.
        m_platform->settings->dnsResolver = QStringLiteral("9.9.9.9");
        m_platform->install();
    }
    // Releasing here means the old platform is gone before init builds the next; assigning in init
    // alone would destroy the old one only after the new one was constructed.
    void cleanup() { m_platform.reset(); }

    void normalize_data() {
        QTest::addColumn<QString>("conf");
        QTest::addColumn<QString>("expected");
        // Plain string literals can fill a QString column because Qt Test converts them to QString
        // itself.
        QTest::newRow("empty unchanged") << ""
                                         << "";
        // Blank input is returned as it is: neither trimmed nor given a keep-alive line, unlike
        // text with content.
        QTest::newRow("blank unchanged") << " \n\t\r\n "
                                         << " \n\t\r\n ";
        QTest::newRow("keep-alive appended as last line")
            << lines({"[Interface]", "PrivateKey = a", "[Peer]", "PublicKey = b"})
            << lines(
                   {"[Interface]", "PrivateKey = a", "[Peer]", "PublicKey = b", "PersistentKeepalive = 25"});
        // A value of 0 counts as present here, whereas ensurePersistentKeepalive replaces a 0 with
        // 25.
        QTest::newRow("existing keep-alive kept, nothing appended")
            << lines({"[Peer]", "PersistentKeepalive = 0", "PublicKey = b"})
            << lines({"[Peer]", "PersistentKeepalive = 0", "PublicKey = b"});
        // The input ends in a line break and the expected text does not: normalizing also drops
        // the final one.
        QTest::newRow("trimmed, blank lines and carriage returns removed")
            << "  [Interface]\r\n\r\n\tAddress = 10.0.0.2/32  \r\n\n[Peer]\r\nPersistentKeepalive = 5\r\n"
            << lines({"[Interface]", "Address = 10.0.0.2/32", "[Peer]", "PersistentKeepalive = 5"});
        QTest::newRow("IPv6 default route rewritten")
            << lines({"AllowedIPs = 0.0.0.0/0, ::0/0", "PersistentKeepalive = 5"})
            << lines({"AllowedIPs = 0.0.0.0/0, ::/0", "PersistentKeepalive = 5"});
        // Each DNS line is rewritten in place, so two lines in give two lines out. The whole
        // address list is replaced, IPv6 included, and "DNS=" comes back with spaces around the
        // sign.
        QTest::newRow("DNS lines take the one fixed resolver")
            << lines({"DNS = 8.8.8.8, 2001:4860:4860::8888", "DNS=1.1.1.1", "PersistentKeepalive = 5"})
            << lines({"DNS = 9.9.9.9", "DNS = 9.9.9.9", "PersistentKeepalive = 5"});
        QTest::newRow("lower-case dns kept") << lines({"dns = 8.8.8.8", "PersistentKeepalive = 5"})
                                             << lines({"dns = 8.8.8.8", "PersistentKeepalive = 5"});
        // The key is matched by exact case, so the lower-case line stays and a second one with 25
        // is added after it.
        QTest::newRow("lower-case keep-alive does not count")
            << lines({"persistentkeepalive = 5"})
            << lines({"persistentkeepalive = 5", "PersistentKeepalive = 25"});
    }
    void normalize() {
        QFETCH(QString, conf);
        QTEST(VeldraVpnService::normalizeWireGuardConfig(conf), "expected");
    }

    void keepalivePerPeer_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no peer: unchanged")
            << lines({"[Interface]", "PrivateKey = a"}) << lines({"[Interface]", "PrivateKey = a"});
        QTest::newRow("peer without keep-alive at the end")
            << lines({"[Interface]", "[Peer]", "PublicKey = b"})
            << lines({"[Interface]", "[Peer]", "PublicKey = b", "PersistentKeepalive = 25"});
        // Each peer is judged by itself: the first gets 25 at the end of its own section, and the
        // 10 of the second neither covers the first nor changes.
        QTest::newRow("inserted before the next section")
            << lines({"[Peer]", "PublicKey = b", "[Peer]", "PublicKey = c", "PersistentKeepalive = 10"})
            << lines({"[Peer]", "PublicKey = b", "PersistentKeepalive = 25", "[Peer]", "PublicKey = c",
                      "PersistentKeepalive = 10"});
        QTest::newRow("zero replaced")
            << lines({"[Peer]", "PersistentKeepalive = 0"}) << lines({"[Peer]", "PersistentKeepalive = 25"});
        QTest::newRow("negative replaced")
            << lines({"[Peer]", "PersistentKeepalive = -3"}) << lines({"[Peer]", "PersistentKeepalive = 25"});
        // The key is found in another case too, and the replaced line is written with the standard
        // spelling.
        QTest::newRow("non-numeric replaced") << lines({"[Peer]", "persistentKeepalive = soon"})
                                              << lines({"[Peer]", "PersistentKeepalive = 25"});
        // A usable value leaves its line untouched, indent and trailing blanks included; this step
        // does not tidy as normalize does.
        QTest::newRow("valid value kept as written") << lines({"[PEER]", "  PersistentKeepalive=10  "})
                                                     << lines({"[PEER]", "  PersistentKeepalive=10  "});
        // The interface's line is neither taken as the peer's nor corrected, although its value is
        // 0.
        QTest::newRow("keep-alive of the interface does not count")
            << lines({"[Interface]", "PersistentKeepalive = 0", "[Peer]", "PublicKey = b"})
            << lines({"[Interface]", "PersistentKeepalive = 0", "[Peer]", "PublicKey = b",
                      "PersistentKeepalive = 25"});
        QTest::newRow("lines without a key kept")
            << lines({"[Peer]", "= 5", "junk", "PersistentKeepalive = 7"})
            << lines({"[Peer]", "= 5", "junk", "PersistentKeepalive = 7"});
    }
    void keepalivePerPeer() {
        QFETCH(QString, text);
        QTEST(VeldraVpnServiceTestAccess::ensurePersistentKeepalive(text), "expected");
    }

    void sanitizer_data() {
        QTest::addColumn<QString>("conf");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty unchanged") << ""
                                         << "";
        QTest::newRow("blank unchanged") << "  \n "
                                         << "  \n ";
        // A masked line is written anew, so it loses its indent and trailing blanks, while the
        // Address line keeps its two leading spaces. PublicKey is not a secret and stays readable.
        QTest::newRow("secrets masked, the rest untouched")
            << lines({"[Interface]", "   PrivateKey=c2VjcmV0", "  Address = 10.0.0.2/32", "[Peer]",
                      "PublicKey = cHVibGlj", "PresharedKey = cHNr  "})
            << lines({"[Interface]", "PrivateKey = ***", "  Address = 10.0.0.2/32", "[Peer]",
                      "PublicKey = cHVibGlj", "PresharedKey = ***"});
        QTest::newRow("keys in any case are secrets too")
            << lines({"[Interface]", "privatekey = c2VjcmV0", "[Peer]", "PRESHAREDKEY=cHNr"})
            << lines({"[Interface]", "PrivateKey = ***", "[Peer]", "PresharedKey = ***"});
        // The helper reads key names in any case: a key must not slip into the log that way.
        QTest::newRow("key names in any case")
            << lines({"[Interface]", "privatekey = c2VjcmV0", "PRIVATEKEY=c2VjcmV0", "[Peer]",
                      "  presharedKEY = cHNr", "PublicKey = cHVibGlj"})
            << lines({"[Interface]", "PrivateKey = ***", "PrivateKey = ***", "[Peer]", "PresharedKey = ***",
                      "PublicKey = cHVibGlj"});
        // A damaged line that lost its "=" still carries the key; a longer
        // name is another key and stays.
        QTest::newRow("key without its equals sign")
            << lines(
                   {"[Interface]", "PrivateKey c2VjcmV0", "[Peer]", "presharedkey\tcHNr", "PrivateKeys = x"})
            << lines({"[Interface]", "PrivateKey = ***", "[Peer]", "PresharedKey = ***", "PrivateKeys = x"});
    }
    void sanitizer() {
        QFETCH(QString, conf);
        QTEST(VeldraVpnService::sanitizeWireGuardConfigForLog(conf), "expected");
    }

    void endpoint_data() {
        QTest::addColumn<QString>("conf");
        QTest::addColumn<QString>("ip"); // empty: none
        QTest::addColumn<int>("port");
        QTest::newRow("IPv4") << lines({"[Peer]", "Endpoint = 203.0.113.2:51820"}) << "203.0.113.2" << 51820;
        // The colons inside the brackets must not be taken for the one before the port.
        QTest::newRow("IPv6 keeps brackets")
            << lines({"Endpoint=[2001:db8::1]:443"}) << "[2001:db8::1]" << 443;
        QTest::newRow("host name, lower-case key")
            << lines({"  endpoint = vpn.example.net:51820 "}) << "vpn.example.net" << 51820;
        QTest::newRow("no port") << lines({"Endpoint = 203.0.113.2"}) << "" << 0;
        QTest::newRow("port not a number") << lines({"Endpoint = 203.0.113.2:abc"}) << "" << 0;
        // A line without a port does not end the search; the first usable one supplies the result.
        QTest::newRow("unusable line skipped for the next")
            << lines({"Endpoint = nowhere", "Endpoint = 198.51.100.7:1194"}) << "198.51.100.7" << 1194;
        QTest::newRow("no endpoint line") << lines({"[Peer]", "PublicKey = b"}) << "" << 0;
    }
    void endpoint() {
        QFETCH(QString, conf);
        QFETCH(QString, ip);
        QFETCH(int, port);
        const auto got = VeldraVpnService::parseEndpoint(conf);
        // An empty expected address stands for no result at all; the port column is then not
        // compared.
        QCOMPARE(got.has_value(), !ip.isEmpty());
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        if (got) QCOMPARE(*got, (WireGuardEndpoint{ip, port}));
    }

    void statsFromMap_data() {
        QTest::addColumn<QVariant>("reply");
        QTest::addColumn<qint64>("rx");
        QTest::addColumn<qint64>("tx");
        QTest::newRow("no map") << QVariant() << qint64(0) << qint64(0);
        QTest::newRow("not a map") << QVariant("12") << qint64(0) << qint64(0);
        QTest::newRow("empty map") << QVariant(QVariantMap{}) << qint64(0) << qint64(0);
        // 5000000000 does not fit in 32 bits, so a counter narrowed on the way would fail here;
        // the 7 is stored as a plain int and must be accepted too.
        QTest::newRow("long names") << QVariant(QVariantMap{{"rxBytes", qint64(5000000000)}, {"txBytes", 7}})
                                    << qint64(5000000000) << qint64(7);
        QTest::newRow("short names") << QVariant(QVariantMap{{"rx", 3}, {"tx", 4}}) << qint64(3) << qint64(4);
        // The two names are alternatives, not summed: 1 and 9 give 1. The missing tx counter reads
        // as 0.
        QTest::newRow("long name wins")
            << QVariant(QVariantMap{{"rxBytes", 1}, {"rx", 9}}) << qint64(1) << qint64(0);
        // A null under the long name counts as absent, so the 9 under the short name is used.
        QTest::newRow("null falls back")
            << QVariant(QVariantMap{{"rxBytes", QVariant()}, {"rx", 9}}) << qint64(9) << qint64(0);
        // Each counter picks its name separately, here the long one for rx and the short one for
        // tx, and blanks around the digits are ignored.
        QTest::newRow("numbers as text")
            << QVariant(QVariantMap{{"rxBytes", "123"}, {"tx", " 45 "}}) << qint64(123) << qint64(45);
        // The text must be a number as a whole: "12kB" gives 0, not 12.
        QTest::newRow("unparsable text")
            << QVariant(QVariantMap{{"rxBytes", "12kB"}, {"txBytes", ""}}) << qint64(0) << qint64(0);
        // Even a whole value such as 12.0 gives 0 when it is stored as a double.
        QTest::newRow("real numbers give 0")
            << QVariant(QVariantMap{{"rxBytes", 12.0}, {"txBytes", 3.5}}) << qint64(0) << qint64(0);
    }
    void statsFromMap() {
        QFETCH(QVariant, reply);
        QFETCH(qint64, rx);
        QFETCH(qint64, tx);
        QCOMPARE(TunnelStats::fromMap(reply), (TunnelStats{rx, tx}));
    }

    void statusTexts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("qualified");
        QTest::newRow("connecting") << "connecting"
                                    << "TunnelStatus.connecting";
        QTest::newRow("connected") << "connected"
                                   << "TunnelStatus.connected";
        QTest::newRow("disconnecting") << "disconnecting"
                                       << "TunnelStatus.disconnecting";
        QTest::newRow("disconnected") << "disconnected"
                                      << "TunnelStatus.disconnected";
        QTest::newRow("unknown") << "unknown"
                                 << "TunnelStatus.unknown";
        // Matching is exact: this row and the next show that neither case nor surrounding blanks
        // are forgiven, and such text ends as unknown rather than as an error.
        QTest::newRow("upper case") << "CONNECTED"
                                    << "TunnelStatus.unknown";
        QTest::newRow("padded") << " connected"
                                << "TunnelStatus.unknown";
        QTest::newRow("empty") << ""
                               << "TunnelStatus.unknown";
    }
    void statusTexts() {
        QFETCH(QString, text);
        // Chains both conversions, text to status and status to qualified name, so a fault in
        // either one fails the row.
        QTEST(tunnelStatusQualified(tunnelStatusFromText(text)), "qualified");
    }
};

// Creates a QCoreApplication, so the test runs without a display. The moc include after it is
// needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TunnelConfigTest)
#include "tunnel_config_test.moc"

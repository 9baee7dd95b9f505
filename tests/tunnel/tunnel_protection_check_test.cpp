// The protection check's judgement of what was measured (each row a tick, a
// cross or a neutral note), the echo parser, and the captive portal watch
// driven by a scripted plug-in: probe, notice, pause, its end.
#include "core/durations.h"
#include "i18n/i18n.h"
#include "support/await.h"
#include "support/fake_tunnel_plugin.h"
#include "support/fakes.h"
#include "system/tunnel_notices.h"
#include "tunnel/captive_portal_watch.h"
#include "tunnel/protection_check.h"
#include "tunnel/veldra_vpn_service.h"

#include <QDateTime>
#include <QtTest>

using namespace std::chrono_literals;

namespace {
// One entry of the helper's DNS list: the server that was asked and the interface its answer came
// by. An empty "via" stands for a server that gave no answer.
QVariantMap dnsAnswer(const QString &server, const QString &via) {
    return {{"server", server}, {"via", via}};
}
// IPv4 and IPv6 each get an entry of their own, as one family may be stopped while the other gets
// out.
QVariantMap firewallResult(int family, const QString &result) {
    return {{"family", family}, {"result", result}};
}
// A full tunnel whose every point holds, as the helper and the echoes would
// measure it.
ProtectionCheck::Measured healthyFull() {
    // The starting point of the judge() rows. The echoed IPv4 address equals the server's, the
    // echoed IPv6 address is none of this machine's own, and both families are held by the
    // firewall. The route list is empty beside allowedIps that cover everything.
    ProtectionCheck::Measured m;
    m.helper = {{"interface", "veldra"},
                {"allowedIps", QStringList{"0.0.0.0/0", "::/0"}},
                {"endpoints", QStringList{"203.0.113.2:51820"}},
                {"dns", QVariantList{dnsAnswer("10.66.66.1", "veldra")}},
                {"firewall", QVariantList{firewallResult(4, "stopped"), firewallResult(6, "no route")}},
                {"routes", QVariantList{}}};
    m.seen4 = QStringLiteral("203.0.113.2");
    m.seen6 = QStringLiteral("2001:db8:5::2");
    m.serverAddresses = {QStringLiteral("203.0.113.2")};
    m.ownAddresses = {QStringLiteral("198.51.100.2"), QStringLiteral("2001:db8:c::2")};
    return m;
}
} // namespace

using Change = std::function<void(ProtectionCheck::Measured &)>;
// A row carries the function that spoils the measurement, so it states just its difference from
// healthyFull().
Q_DECLARE_METATYPE(Change)

class TunnelProtectionCheckTest : public QObject {
    Q_OBJECT
private slots:
    // The parser finds an address in whatever text the echo gives, be it JSON, a bare line or a
    // sentence. A number that is not a whole address, such as a port, yields nothing.
    void addressIn_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("v6");
        QTest::addColumn<QString>("expected");
        QTest::newRow("JSON") << QByteArray(R"({"ip":"203.0.113.2"})") << false << "203.0.113.2";
        QTest::newRow("a bare address") << QByteArray("198.51.100.7\n") << false << "198.51.100.7";
        QTest::newRow("a sentence") << QByteArray("inet-web sees 203.0.113.2\n") << false << "203.0.113.2";
        QTest::newRow("IPv6 in a sentence")
            << QByteArray("inet-web sees 2001:db8:5::2\n") << true << "2001:db8:5::2";
        // The family is a strict filter: the body holds a valid IPv4 address, and it is passed
        // over because IPv6 was asked.
        QTest::newRow("IPv4 when IPv6 is asked") << QByteArray("inet-web sees 203.0.113.2") << true << "";
        QTest::newRow("a port is no address") << QByteArray("port 80 open") << false << "";
        QTest::newRow("a page") << QByteArray("<html>sign in</html>") << false << "";
    }
    void addressIn() {
        QFETCH(QByteArray, body);
        QFETCH(bool, v6);
        QFETCH(QString, expected);
        // A missing address becomes an empty string, which no parsed address equals, so one text
        // column covers both outcomes.
        QCOMPARE(ProtectionCheck::addressIn(body, v6).value_or(QString()), expected);
    }

    // One point changed at a time: exactly its row changes.
    void judge_data() {
        QTest::addColumn<Change>("change");
        QTest::addColumn<QStringList>("expected");
        const QStringList ok{"address=pass", "dns=pass", "ipv6=pass", "firewall=pass"};
        // Returns the all-pass list with one row swapped, matched by the text before "=". For
        // example, with("dns=fail") gives address=pass, dns=fail, ipv6=pass, firewall=pass. A name
        // that is not in the list changes nothing. The order is kept, which matters because the
        // summary is compared as a list.
        const auto with = [&ok](const QString &row) {
            QStringList out = ok;
            for (QString &r : out)
                if (r.section('=', 0, 0) == row.section('=', 0, 0)) r = row;
            return out;
        };
        QTest::newRow("everything holds") << Change([](auto &) {}) << ok;
        QTest::newRow("the echo sees another address")
            << Change([](auto &m) { m.seen4 = QStringLiteral("203.0.113.3"); }) << with("address=fail");
        // Silence from the IPv4 echo is a failure, whereas a silent IPv6 echo further down is just
        // a note.
        QTest::newRow("the echo does not answer") << Change([](auto &m) {
            m.seen4.reset();
            m.echo4Error = QStringLiteral("timeout");
        }) << with("address=fail");
        // A good answer does not make up for a bad one: the first server answered by veldra, the
        // second by c0, and that is enough to fail.
        QTest::newRow("a DNS answer outside the tunnel") << Change([](auto &m) {
            m.helper["dns"] =
                QVariantList{dnsAnswer("10.66.66.1", "veldra"), dnsAnswer("198.51.100.1", "c0")};
        }) << with("dns=fail");
        QTest::newRow("no DNS answer")
            << Change([](auto &m) { m.helper["dns"] = QVariantList{dnsAnswer("10.66.66.1", "")}; })
            << with("dns=fail");
        // The answer came by loopback, which shows neither a tunnelled query nor one outside the
        // tunnel, so the row is a neutral note.
        QTest::newRow("a local resolver")
            << Change([](auto &m) { m.helper["dns"] = QVariantList{dnsAnswer("127.0.0.1", "lo")}; })
            << with("dns=info");
        // The address is one of ownAddresses, so this IPv6 traffic went out beside the tunnel.
        QTest::newRow("IPv6 seen as this machine's own")
            << Change([](auto &m) { m.seen6 = QStringLiteral("2001:db8:c::2"); }) << with("ipv6=fail");
        // An unreachable network is a pass: IPv6 that cannot leave cannot bypass the tunnel.
        QTest::newRow("IPv6 cannot leave") << Change([](auto &m) {
            m.seen6.reset();
            m.echo6Error = QStringLiteral("SocketException: Network is unreachable");
        }) << ok;
        // A time-out, unlike an unreachable network, does not prove that IPv6 is held back, as the
        // echo itself may be silent. The time-out mark and the error text set this row apart from
        // the one before.
        QTest::newRow("IPv6 echo silent: not measured") << Change([](auto &m) {
            m.seen6.reset();
            m.echo6Error = QStringLiteral("TimeoutException: timeout");
            m.echo6TimedOut = true;
        }) << with("ipv6=info");
        // One family that gets out fails the row, although the other was stopped.
        QTest::newRow("a packet left past the block") << Change([](auto &m) {
            m.helper["firewall"] = QVariantList{firewallResult(4, "sent"), firewallResult(6, "stopped")};
        }) << with("firewall=fail");
        QTest::newRow("the helper could not be asked") << Change([](auto &m) {
            m.helper.clear();
            m.serverAddresses.clear();
            m.helperError = QStringLiteral("unknown_method");
        }) << QStringList{"address=fail", "dns=fail", "ipv6=pass", "firewall=fail"};
        QTest::newRow("split tunnel, one network direct") << Change([](auto &m) {
            m.helper["allowedIps"] = QStringList{"10.66.66.0/24", "192.0.2.80/32"};
            m.helper.remove("firewall");
            m.helper["routes"] = QVariantList{QVariantMap{{"network", "10.66.66.0/24"}, {"via", "veldra"}},
                                              QVariantMap{{"network", "192.0.2.80/32"}, {"via", "c0"}}};
        }) << QStringList{"address=info", "dns=pass",   "ipv6=info",  "firewall=info",
                          "route=pass",   "route=fail", "direct=info"};
    }
    void judge() {
        QFETCH(Change, change);
        QFETCH(QStringList, expected);
        // A new base for each row, so that changes do not add up.
        ProtectionCheck::Measured m = healthyFull();
        change(m);
        QCOMPARE(ProtectionCheck::summary(ProtectionCheck::judge(m)), expected);
    }

    // A portal gives itself away by answering where an empty 204 was due. An answer other than 204
    // is not enough, though: 404 is not taken for a portal, and neither is silence.
    void looksLikePortal_data() {
        QTest::addColumn<std::optional<int>>("status");
        QTest::addColumn<bool>("portal");
        QTest::newRow("204: the open internet") << std::optional<int>(204) << false;
        QTest::newRow("302: a redirect") << std::optional<int>(302) << true;
        QTest::newRow("200: a page") << std::optional<int>(200) << true;
        QTest::newRow("511: network authentication") << std::optional<int>(511) << true;
        QTest::newRow("404") << std::optional<int>(404) << false;
        QTest::newRow("nothing answered") << std::optional<int>() << false;
    }
    void looksLikePortal() {
        QFETCH(std::optional<int>, status);
        QFETCH(bool, portal);
        QCOMPARE(CaptivePortalWatch::looksLikePortal(status), portal);
    }

    // The block holds and the probe meets a redirect: a portal, told once by
    // notification; the pause is asked of the plug-in with its length; the
    // pause's end (the helper's word) brings the probe back.
    void portalWatchFlow() {
        TestPlatform platform;
        auto plugin = std::make_shared<FakeTunnelPlugin>();
        platform.installTunnel(plugin);
        VeldraVpnService::resetForTests();
        Durations d = Durations::scaled(100);
        // Set after the scaling because this length is not waited for: it is handed to the plug-in
        // as a number and compared below.
        d.portalPause = 300000ms;
        ScopedDurations fast(d);
        TunnelNotices::instance().resetForTests();
        TunnelNotices::instance().start();
        CaptivePortalWatch &watch = CaptivePortalWatch::instance();
        watch.resetForTests();
        // The portal is there from the start, but as long as nothing is blocked the watch stays
        // Clear.
        plugin->directStatus = 302;
        watch.start();
        QCOMPARE(watch.state(), CaptivePortalWatch::State::Clear);

        plugin->setBlocking(true);
        QTRY_COMPARE(watch.state(), CaptivePortalWatch::State::Portal);
        QVERIFY(plugin->count(QStringLiteral("probeDirect")) >= 1);
        QCOMPARE(plugin->calls.last().arg.toString(), platform.settings->connectivityCheckUrl);
        // Beside the block's own notice, the sign-in page's: once, while the
        // watch looks again and again.
        const auto portalNotices = [&platform] {
            int n = 0;
            for (const auto &shown : platform.notifier->shown)
                n += shown.title == tr_(QStringLiteral("portal.notice_title"));
            return n;
        };
        QTRY_COMPARE(portalNotices(), 1);
        // Waiting for three probes gives the count below its meaning: the watch has looked again,
        // and a second notice would have had its chance to appear.
        QTRY_VERIFY(plugin->count(QStringLiteral("probeDirect")) >= 3);
        QCOMPARE(portalNotices(), 1);

        // An empty optional means that the plug-in accepted the pause; a refusal carries its
        // message, as at the end of this test.
        QVERIFY(!test::await(watch.pause()).has_value());
        QCOMPARE(plugin->count(QStringLiteral("pauseBlock")), 1);
        QCOMPARE(plugin->calls.last().arg.toMap().value(QStringLiteral("ms")).toLongLong(), 300000);
        const qint64 until = QDateTime::currentMSecsSinceEpoch() + 300000;
        // The end of the pause is reported by the plug-in in a step of its own. The watch takes
        // the time over unchanged, and the state is compared without waiting.
        plugin->setPausedUntil(until);
        QCOMPARE(watch.state(), CaptivePortalWatch::State::Paused);
        QCOMPARE(watch.pausedUntil(), until);
        // Counted once the state is Paused, so that a single probe in the following 100 ms would
        // show.
        const int probes = plugin->count(QStringLiteral("probeDirect"));
        QTest::qWait(100);
        QCOMPARE(plugin->count(QStringLiteral("probeDirect")), probes); // no probing while paused

        // The helper ended the pause; the block holds; the sign-in page is still there.
        plugin->setPausedUntil(0);
        // Zero stands for no pause. The block is still on and the probe still meets 302, so the
        // state goes back to Portal and not to Clear.
        QTRY_COMPARE(watch.state(), CaptivePortalWatch::State::Portal);
        // Signed in elsewhere and connected: the block is gone, so is the notice.
        plugin->directStatus = 204;
        plugin->setBlocking(false);
        QTRY_COMPARE(watch.state(), CaptivePortalWatch::State::Clear);

        // A pause the plug-in refuses says why.
        plugin->script(QStringLiteral("pauseBlock"),
                       FakeTunnelPlugin::Step::fail(QStringLiteral("not_blocking"),
                                                    QStringLiteral("no block to pause")));
        // The caller gets the plug-in's message and not its code "not_blocking".
        QCOMPARE(test::await(watch.pause()).value_or(QString()), QStringLiteral("no block to pause"));
        // The singletons outlive this function while the platform and the plug-in end with it, so
        // they are reset as long as both exist.
        watch.resetForTests();
        TunnelNotices::instance().resetForTests();
        plugin->endPendingSteps();
    }
};

QTEST_MAIN(TunnelProtectionCheckTest)
#include "tunnel_protection_check_test.moc"

// Reachability probes against scripted endpoints on loopback: the back end's
// ping first, then the two public checks; any answer below 500 counts.
#include "connectivity/utilities.h"
#include "core/durations.h"
#include "support/await.h"
#include "support/fakes.h"
#include "support/silent_server.h"
#include "support/stub_server.h"

#include <QtTest>

using namespace std::chrono_literals;

// Runs hasInternetConnection() with the three target addresses in TestPlatform's settings pointed
// at loopback. The table test scripts a status per target on StubServer, then reads the recorded
// requests to see which targets were asked and in what order; two further tests cover time-outs
// and a closed port. Each sets the addresses before it starts the probe. isNoUsableNetwork() is
// checked apart, on plain lists of network kinds.
class CoreProbesTest : public QObject {
    Q_OBJECT
private slots:
    void probeOrderAndResult_data() {
        QTest::addColumn<int>("ping");    // 0 = connection dropped
        QTest::addColumn<int>("check");   // the 204 endpoint
        QTest::addColumn<int>("captive"); // the success page
        QTest::addColumn<bool>("expected");
        // How many public targets must be asked: 0 when the back end answers below 500, 1 when the
        // 204 endpoint then settles it, 2 when the success page is needed too.
        QTest::addColumn<int>("publicAsked");
        QTest::newRow("back end 503, public 204") << 503 << 204 << 200 << true << 1;
        QTest::newRow("back end 404: no public probe") << 404 << 204 << 200 << true << 0;
        // Both public targets would fail here, so a true result can come from the back end's 401
        // alone.
        QTest::newRow("back end 401 counts") << 401 << 500 << 500 << true << 0;
        QTest::newRow("back end 499 counts") << 499 << 500 << 500 << true << 0;
        QTest::newRow("back end 200") << 200 << 204 << 200 << true << 0;
        QTest::newRow("back end 500, check 500, captive 200") << 500 << 500 << 200 << true << 2;
        QTest::newRow("captive portal answering 200 everywhere") << 200 << 200 << 200 << true << 0;
        QTest::newRow("everything 5xx") << 500 << 502 << 503 << false << 2;
        QTest::newRow("dropped, dropped, captive 200") << 0 << 0 << 200 << true << 2;
        QTest::newRow("dropped everywhere") << 0 << 0 << 0 << false << 2;
    }
    void probeOrderAndResult() {
        QFETCH(int, ping);
        QFETCH(int, check);
        QFETCH(int, captive);
        QFETCH(bool, expected);
        QFETCH(int, publicAsked);
        TestPlatform tp;
        StubServer server;
        auto reply = [](int status) {
            StubServer::Reply r{status, QByteArray("ok"), "text/plain"};
            r.drop = status == 0;
            return r;
        };
        server.on("GET", "/api/ping/", reply(ping));
        server.on("GET", "/generate_204", reply(check));
        server.on("GET", "/hotspot", reply(captive));
        // The back end's setting is a bare base, to which the probe adds /api/ping/; the two
        // public settings are complete addresses.
        tp.settings->apiBaseUrl = server.baseUrl();
        tp.settings->connectivityCheckUrl = server.baseUrl() + "/generate_204";
        tp.settings->captivePortalUrl = server.baseUrl() + "/hotspot";

        QCOMPARE(test::await(hasInternetConnection()), expected);

        // A dropped connection may be retried by the network stack, so exact
        // counts are checked only where every target answers.
        const bool drops = ping == 0 || check == 0 || captive == 0;
        const auto pings = server.requestsTo("/api/ping/");
        // Guards pings[0] below, and holds in each row since the back end is asked first whatever
        // it answers.
        QVERIFY(!pings.isEmpty());
        if (!drops) QCOMPARE(pings.size(), 1);
        QCOMPARE(pings[0].headers.value("cache-control"), QByteArray("no-cache"));
        QCOMPARE(pings[0].headers.value("pragma"), QByteArray("no-cache"));
        const int asked =
            int(server.requestsTo("/generate_204").size() + server.requestsTo("/hotspot").size());
        // Holds in rows with drops as well: a retry can raise the count from 2 to 3, but cannot
        // turn none into some.
        QCOMPARE(asked > 0, publicAsked > 0);
        if (!drops) QCOMPARE(asked, publicAsked);
        // Public probes ask in order and carry no cache headers of their own.
        if (!drops && publicAsked > 0) {
            // Index 0 is the ping, which was sent exactly once here, so index 1 is the first
            // public probe.
            QCOMPARE(server.requests[1].path, QStringLiteral("/generate_204"));
            QVERIFY(!server.requests[1].headers.contains("pragma"));
        }
    }

    void allTargetsTimingOutGiveFalse() {
        Durations d;
        // Bounds each request, so that three targets asked in turn take about 450 ms, well inside
        // the await's limit of 10000.
        d.probeRequest = 150ms;
        ScopedDurations shrink(d);
        TestPlatform tp;
        SilentServer silent;
        tp.settings->apiBaseUrl = silent.baseUrl();
        tp.settings->connectivityCheckUrl = silent.baseUrl() + "/generate_204";
        tp.settings->captivePortalUrl = silent.baseUrl() + "/hotspot";
        QCOMPARE(test::await(hasInternetConnection(), 10000), false);
        // One connection per target: a time-out moves on to the next target and is not retried.
        QCOMPARE(silent.connections(), 3);
    }

    void nothingListeningGivesFalse() {
        TestPlatform tp;
        const QString base = QStringLiteral("http://127.0.0.1:%1").arg(closedPort());
        tp.settings->apiBaseUrl = base;
        tp.settings->connectivityCheckUrl = base + "/generate_204";
        tp.settings->captivePortalUrl = base + "/hotspot";
        QCOMPARE(test::await(hasInternetConnection()), false);
        QCOMPARE(test::await(Probes::_checkUrlReachable(base + "/api/ping/")), false);
        // Text that is no address must end as false, not as an exception.
        QCOMPARE(test::await(Probes::_checkUrlReachable("not a url at all")), false);
    }

    void isNoUsableNetwork_data() {
        QTest::addColumn<QList<NetworkKind>>("kinds");
        QTest::addColumn<bool>("expected");
        QTest::newRow("empty") << QList<NetworkKind>{} << true;
        QTest::newRow("none") << QList<NetworkKind>{NetworkKind::none} << true;
        QTest::newRow("none twice") << QList<NetworkKind>{NetworkKind::none, NetworkKind::none} << true;
        QTest::newRow("none and wired")
            << QList<NetworkKind>{NetworkKind::none, NetworkKind::ethernet} << false;
        QTest::newRow("wifi") << QList<NetworkKind>{NetworkKind::wifi} << false;
        QTest::newRow("vpn only") << QList<NetworkKind>{NetworkKind::vpn} << false;
        QTest::newRow("other") << QList<NetworkKind>{NetworkKind::other} << false;
    }
    void isNoUsableNetwork() {
        QFETCH(QList<NetworkKind>, kinds);
        QFETCH(bool, expected);
        // The :: picks the free function; without it the name would mean this slot, which takes no
        // arguments.
        QCOMPARE(::isNoUsableNetwork(kinds), expected);
    }
};

QTEST_GUILESS_MAIN(CoreProbesTest)
#include "core_probes_test.moc"

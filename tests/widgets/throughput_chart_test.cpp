// The session's throughput chart: the rates it draws from the helper's
// counters, a new tunnel starting a new session, and what it costs while
// the window is hidden (no reading, no repaint).
#include "core/durations.h"
#include "support/await.h"
#include "support/fake_tunnel_plugin.h"
#include "support/fakes.h"
#include "tunnel/throughput_history.h"
#include "tunnel/veldra_vpn_service.h"
#include "widgets/throughput_chart.h"

#include <QtTest>

class ThroughputChartTest : public QObject {
    Q_OBJECT
    std::unique_ptr<TestPlatform> tp;
    std::shared_ptr<FakeTunnelPlugin> plugin;

private slots:
    void init() {
        tp = std::make_unique<TestPlatform>();
        plugin = std::make_shared<FakeTunnelPlugin>();
        tp->installTunnel(plugin);
        VeldraVpnService::resetForTests();
        ThroughputHistory::clear();
    }
    void cleanup() {
        ThroughputHistory::clear();
        plugin.reset();
        tp.reset();
    }

    // Readings (ms, received, sent) → the rates per second between them.
    void rates_data() {
        QTest::addColumn<QList<QList<qint64>>>("readings");
        QTest::addColumn<QList<QList<double>>>("points"); // ms, rx/s, tx/s
        QTest::newRow("steady") << QList<QList<qint64>>{{0, 0, 0}, {2000, 2000, 1000}, {4000, 6000, 1000}}
                                << QList<QList<double>>{{2000, 1000, 500}, {4000, 2000, 0}};
        QTest::newRow("a new tunnel counts from zero: a new session")
            << QList<QList<qint64>>{{0, 5000, 5000}, {2000, 9000, 7000}, {4000, 100, 50}, {6000, 2100, 1050}}
            << QList<QList<double>>{{6000, 1000, 500}};
        QTest::newRow("older than the span drops out")
            << QList<QList<qint64>>{{0, 0, 0}, {1000, 1000, 0}, {400000, 1000, 0}, {401000, 3000, 1000}}
            << QList<QList<double>>{{400000, 0, 0}, {401000, 2000, 1000}};
        QTest::newRow("one reading twice at the same time is no point")
            << QList<QList<qint64>>{{0, 0, 0}, {0, 10, 10}} << QList<QList<double>>{};
    }
    void rates() {
        QFETCH(QList<QList<qint64>>, readings);
        QFETCH(QList<QList<double>>, points);
        for (const auto &r : readings)
            ThroughputHistory::record(TunnelStats{r[1], r[2]}, r[0]);
        const auto got = ThroughputHistory::points();
        QCOMPARE(got.size(), points.size());
        for (int i = 0; i < got.size(); ++i) {
            QCOMPARE(got[i].atMs, qint64(points[i][0]));
            QCOMPARE(got[i].rxPerSecond, points[i][1]);
            QCOMPARE(got[i].txPerSecond, points[i][2]);
        }
    }

    // The tunnel service's counter readings feed the chart: no reading of its own.
    void fedByTheServiceReadings() {
        plugin->stats = {{QStringLiteral("rxBytes"), 1000}, {QStringLiteral("txBytes"), 10}};
        test::await(VeldraVpnService::getTunnelStats());
        QTest::qWait(20);
        plugin->stats = {{QStringLiteral("rxBytes"), 5000}, {QStringLiteral("txBytes"), 20}};
        test::await(VeldraVpnService::getTunnelStats());
        QCOMPARE(ThroughputHistory::points().size(), 1);
        QVERIFY(ThroughputHistory::points().first().rxPerSecond > 0);
    }

    // Shown: a new reading repaints, and a chart that reads the counters
    // itself does so on its tick. Hidden with its window: neither.
    void nothingWhileHidden() {
        ScopedDurations fast(Durations::scaled(20)); // the stats tick in 100 ms
        QWidget window;
        window.resize(400, 200);
        auto *chart = new ThroughputChart(&window);
        chart->resize(380, 160);
        chart->setReadsCounters(true);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(chart->reading());
        QTRY_VERIFY(plugin->count(QStringLiteral("getTunnelStats")) >= 2);
        QTRY_VERIFY(chart->paints() >= 2);

        window.hide();
        QVERIFY(!chart->reading());
        QTest::qWait(50);
        const int reads = plugin->count(QStringLiteral("getTunnelStats"));
        const int paints = chart->paints();
        for (qint64 t = 1; t <= 5; ++t)
            ThroughputHistory::record(TunnelStats{t * 1000, t * 100}, 1000000 + t * 2000);
        QTest::qWait(300); // three ticks' worth
        QCOMPARE(plugin->count(QStringLiteral("getTunnelStats")), reads);
        QCOMPARE(chart->paints(), paints);

        window.show();
        QVERIFY(chart->reading());
        QTRY_VERIFY(chart->paints() > paints);
    }
};

QTEST_MAIN(ThroughputChartTest)
#include "throughput_chart_test.moc"

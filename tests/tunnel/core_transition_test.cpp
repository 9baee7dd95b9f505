#include "core/async.h"
#include "core/durations.h"
#include "support/await.h"
#include "tunnel/vpn_transition.h"

#include <QtTest>

#include <memory>

using namespace std::chrono_literals;

// The transition flag with shrunk timers: settle 300 ms, safety 1.2 s. The
// checks look at the sequence of changes listeners heard, so a slow machine
// can only make a test wait longer, not fail it.
class CoreTransitionTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ScopedDurations> m_durations;
    QList<bool> m_changes;
    Subscription m_sub;

    static Durations shrunk() {
        Durations d;
        d.transitionSettle = 300ms;
        d.transitionSafety = 1200ms;
        return d;
    }

    static QCoro::Task<int> work(std::chrono::milliseconds d, bool fail) {
        co_await sleepFor(d);
        if (fail) throw AppException(QStringLiteral("work failed"));
        co_return 7;
    }

private slots:
    void init() {
        m_durations = std::make_unique<ScopedDurations>(shrunk());
        VpnTransition::resetForTests();
        m_changes.clear();
        m_sub = VpnTransition::active.listen([this](const bool &v) { m_changes.append(v); });
    }
    void cleanup() {
        m_sub.cancel();
        VpnTransition::resetForTests();
        m_durations.reset();
    }

    void runRaisesAtOnceAndFallsAfterSettle_data() {
        QTest::addColumn<bool>("fail");
        QTest::newRow("action succeeds") << false;
        QTest::newRow("action fails") << true;
    }
    void runRaisesAtOnceAndFallsAfterSettle() {
        QFETCH(bool, fail);
        bool activeWhenActionStarted = false;
        auto task = VpnTransition::run([&]() -> QCoro::Task<int> {
            activeWhenActionStarted = VpnTransition::active.value();
            return work(50ms, fail);
        });
        QVERIFY(activeWhenActionStarted);
        if (fail) {
            QVERIFY_THROWS_EXCEPTION(AppException, test::await(std::move(task)));
        } else {
            QCOMPARE(test::await(std::move(task)), 7);
        }
        // Ended, but still settling.
        QCOMPARE(VpnTransition::depth(), 0);
        QVERIFY(VpnTransition::active.value());
        QTRY_COMPARE_WITH_TIMEOUT(VpnTransition::active.value(), false, 3000);
        QCOMPARE(m_changes, (QList<bool>{true, false}));
    }

    // Overlapping and nested runs only move the depth: the flag rises once
    // and falls once, after the later run ended.
    void overlappingRunsKeepTheFlagUp() {
        auto longer = VpnTransition::run([] { return work(200ms, false); });
        auto shorter = VpnTransition::run([] { return work(20ms, false); });
        QCOMPARE(VpnTransition::depth(), 2);
        test::await(std::move(shorter));
        QCOMPARE(VpnTransition::depth(), 1);
        test::spin(400); // longer than the settle time: only the last end starts it
        QVERIFY(VpnTransition::active.value());
        test::await(std::move(longer));
        QCOMPARE(VpnTransition::depth(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(VpnTransition::active.value(), false, 3000);
        QCOMPARE(m_changes, (QList<bool>{true, false}));
    }

    void beginWhileSettlingCancelsTheFall() {
        VpnTransition::begin();
        VpnTransition::end();
        test::spin(20);
        VpnTransition::begin(); // within the settle time
        test::spin(500);        // past the first settle deadline
        QVERIFY(VpnTransition::active.value());
        VpnTransition::end();
        QTRY_COMPARE_WITH_TIMEOUT(VpnTransition::active.value(), false, 3000);
        QCOMPARE(m_changes, (QList<bool>{true, false}));
    }

    void safetyTimerGivesUpOnAMissingEnd() {
        VpnTransition::begin();
        VpnTransition::begin();
        VpnTransition::end(); // one of the two never ends
        QCOMPARE(VpnTransition::depth(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(VpnTransition::active.value(), false, 5000);
        QCOMPARE(VpnTransition::depth(), 0);
        // The late end of the forgotten transition changes nothing.
        VpnTransition::end();
        QCOMPARE(VpnTransition::depth(), 0);
        test::spin(400);
        QCOMPARE(m_changes, (QList<bool>{true, false}));
    }

    void endAtDepthZeroStaysAtZeroAndRestartsTheSettleTimer() {
        Durations d = shrunk();
        d.transitionSettle = 1000ms;
        ScopedDurations longerSettle(d);
        VpnTransition::begin();
        VpnTransition::end();
        test::spin(700);
        VpnTransition::end(); // extra end: restarts the settle timer
        QCOMPARE(VpnTransition::depth(), 0);
        test::spin(500); // past the first settle deadline, before the second
        QVERIFY(VpnTransition::active.value());
        QTRY_COMPARE_WITH_TIMEOUT(VpnTransition::active.value(), false, 5000);
    }
};

QTEST_GUILESS_MAIN(CoreTransitionTest)
#include "core_transition_test.moc"

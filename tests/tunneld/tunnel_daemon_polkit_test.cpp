// How the helper identifies a peer's process for polkit: only the process
// that connected, with the connection's uid, counts; a later process that
// got its pid, or one of another user, does not.

#include "polkit_authoriser.h"

#include <QTest>

#include <unistd.h>

using namespace tunneld;

class TunnelDaemonPolkitTest : public QObject {
    Q_OBJECT
private slots:
    void processStartTime_data() {
        QTest::addColumn<qint64>("pid");
        QTest::addColumn<qint64>("uid");
        QTest::addColumn<bool>("acceptedNow"); // else: accepted at boot, before the process started
        QTest::addColumn<bool>("identified");
        const qint64 self = ::getpid();
        const qint64 uid = ::geteuid();
        QTest::newRow("the connecting process") << self << uid << true << true;
        QTest::newRow("another uid than the connection's") << self << uid + 1 << true << false;
        QTest::newRow("started after the connection was accepted") << self << uid << false << false;
        QTest::newRow("no such process") << qint64(0x7ffffffe) << uid << true << false;
        QTest::newRow("no pid") << qint64(0) << uid << true << false;
    }
    void processStartTime() {
        QFETCH(qint64, pid);
        QFETCH(qint64, uid);
        QFETCH(bool, acceptedNow);
        QFETCH(bool, identified);
        const quint64 accepted = acceptedNow ? PolkitAuthoriser::bootTicksNow() : 0;
        const auto start =
            tunneld::processStartTime(static_cast<pid_t>(pid), static_cast<uid_t>(uid), accepted);
        QCOMPARE(start.has_value(), identified);
        if (start) {
            QVERIFY(*start > 0);
            QVERIFY(*start <= accepted);
        }
    }
};

QTEST_GUILESS_MAIN(TunnelDaemonPolkitTest)
#include "tunnel_daemon_polkit_test.moc"

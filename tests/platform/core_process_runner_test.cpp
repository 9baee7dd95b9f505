#include "platform/process_runner.h"
#include "support/await.h"

#include <QProcess>
#include <QtTest>

#include <csignal>

using namespace std::chrono_literals;

// The real process runner. A program that ends at once used to leave the
// waiting coroutine behind for good (its process object was freed under it).
class CoreProcessRunnerTest : public QObject {
    Q_OBJECT

private slots:
    void runs_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("timeoutMs"); // 0: none
        QTest::addColumn<bool>("started");
        QTest::addColumn<bool>("finished");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("out");
        QTest::newRow("ends at once")
            << "/bin/echo" << QStringList{"hello"} << 3000 << true << true << 0 << QByteArray("hello\n");
        QTest::newRow("exit code and both outputs")
            << "/bin/sh" << QStringList{"-c", "echo out; echo err >&2; exit 3"} << 0 << true << true << 3
            << QByteArray("out\n");
        QTest::newRow("input is closed")
            << "/bin/cat" << QStringList{} << 3000 << true << true << 0 << QByteArray();
        QTest::newRow("time-out passes")
            << "/bin/sleep" << QStringList{"1"} << 100 << true << false << -1 << QByteArray();
        QTest::newRow("cannot start")
            << "/nonexistent/program" << QStringList{} << 3000 << false << false << -1 << QByteArray();
    }
    void runs() {
        QFETCH(QString, program);
        QFETCH(QStringList, args);
        QFETCH(int, timeoutMs);
        QProcessRunner runner;
        for (int i = 0; i < 5; ++i) { // the lost wait showed up on some runs only
            const auto timeout =
                timeoutMs > 0 ? std::optional(std::chrono::milliseconds(timeoutMs)) : std::nullopt;
            const ProcessResult r = test::await(runner.run(program, args, timeout), 10000);
            QTEST(r.started, "started");
            QTEST(r.finished, "finished");
            QTEST(r.exitCode, "exitCode");
            QTEST(r.stdOut, "out");
        }
    }

    // A process still running when its wait timed out belongs to the
    // application from then on: it is ended and freed with it instead of
    // being left behind when the client quits.
    void aProcessLeftRunningGoesWithTheApplication() {
        QProcessRunner runner;
        const ProcessResult r = test::await(runner.run("/bin/sleep", {"30"}, std::chrono::milliseconds(50)));
        QVERIFY(r.started && !r.finished);
        QProcess *left = nullptr;
        for (QProcess *p : QCoreApplication::instance()->findChildren<QProcess *>(Qt::FindDirectChildrenOnly))
            if (p->arguments() == QStringList{"30"}) left = p;
        QVERIFY(left);
        QCOMPARE(left->state(), QProcess::Running);
        const qint64 pid = left->processId();
        delete left; // what the application does when it goes
        QVERIFY(::kill(pid_t(pid), 0) != 0);
    }
};

QTEST_GUILESS_MAIN(CoreProcessRunnerTest)
#include "core_process_runner_test.moc"

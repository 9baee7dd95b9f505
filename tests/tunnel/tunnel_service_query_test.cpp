/*
 * Checks how the tunnel service decides whether its system service is running, with real child
 * processes giving the answers. Two shell scripts are written once into a temporary directory at
 * the front of PATH, and each row then changes just the answer file, so the program search, the
 * arguments, the reading of the output and the time limit all take part. PATH and the directory
 * are shared by the whole run: init() removes the delay and args files, and a test that changes
 * PATH has to put it back itself.
 */
#include "core/durations.h"
#include "platform/process_runner.h"
#include "support/await.h"
#include "support/fakes.h"
#include "tunnel_test_access.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace std::chrono_literals;

// The system service query through the real process runner: stand-ins for
// "sc.exe" and the Linux helper's query command are put first on PATH. Each
// prints the text of the file "answer", waits "delay" seconds when that file
// exists, and writes its arguments to "args".
class TunnelServiceQueryTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // PATH as it was before the run, used both to extend it and to restore it.
    QByteArray m_oldPath;
    std::unique_ptr<TestPlatform> m_platform;

    // On failure QVERIFY marks the test as failed but returns from this helper alone; the caller
    // goes on.
    void write(const QString &name, const QByteArray &content) {
        QFile f(m_dir.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }
    // The directory stands between single quotes in the script, so it may hold spaces but no
    // single quote. The args file is overwritten by each run and shows the latest one.
    void writeProgram(const QString &name) {
        const QByteArray dir = m_dir.path().toUtf8();
        write(name, "#!/bin/sh\n"
                    "echo \"$@\" > '" +
                        dir +
                        "/args'\n"
                        "[ -f '" +
                        dir + "/delay' ] && sleep \"$(cat '" + dir +
                        "/delay')\"\n"
                        "cat '" +
                        dir + "/answer'\n");
        // Without the execute permission the search along PATH would not accept the script.
        QFile::setPermissions(m_dir.filePath(name), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // Gives an empty string when no program has run, since init() removed the file. Trimming takes
    // off the newline that echo adds.
    QString readArgs() {
        QFile f(m_dir.filePath("args"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QString();
    }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        writeProgram("sc.exe");
        writeProgram("quelta-tunnel-query");
        m_oldPath = qgetenv("PATH");
        // The directory goes before the old PATH and does not replace it, as the scripts need cat
        // and sleep from there.
        qputenv("PATH", m_dir.path().toUtf8() + ':' + m_oldPath);
    }
    void cleanupTestCase() { qputenv("PATH", m_oldPath); }

    void init() {
        m_platform = std::make_unique<TestPlatform>();
        m_platform->settings->tunnelSocket = QStringLiteral("/run/test-tunneld.sock");
        Platform::Parts parts;
        parts.settings = m_platform->settings;
        // The real process runner, in contrast to the fake one of TestPlatform; just the settings
        // are taken over from there.
        parts.processes = std::make_shared<QProcessRunner>();
        Platform::install(std::move(parts));
        // The service keeps static state, so one row's answer must not be carried into the next.
        VeldraVpnService::resetForTests();
        QFile::remove(m_dir.filePath("delay"));
        QFile::remove(m_dir.filePath("args"));
    }
    void cleanup() {
        VeldraVpnService::resetForTests();
        m_platform.reset();
    }

    void query_data() {
        QTest::addColumn<bool>("windows");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("running");
        QTest::addColumn<QString>("args");
        const QString sc = "query QueltaVeldra";
        const QString helper = "--socket /run/test-tunneld.sock";
        QTest::newRow("sc running") << true
                                    << QByteArray("SERVICE_NAME: QueltaVeldra\n  STATE : 4  RUNNING\n")
                                    << true << sc;
        QTest::newRow("sc stopped") << true
                                    << QByteArray("SERVICE_NAME: QueltaVeldra\n  STATE : 1  STOPPED\n")
                                    << false << sc;
        QTest::newRow("any letter case") << true << QByteArray("state: running") << true << sc;
        // A missing service is told by the text alone: the script ends with a successful cat, so
        // the exit code is 0 here as well.
        QTest::newRow("sc service missing")
            << true << QByteArray("[SC] EnumQueryServicesStatus:OpenService FAILED 1060\n") << false << sc;
        QTest::newRow("helper running") << false << QByteArray("RUNNING\n") << true << helper;
        QTest::newRow("helper stopped") << false << QByteArray("STOPPED\n") << false << helper;
    }
    void query() {
        QFETCH(bool, windows);
        QFETCH(QByteArray, answer);
        QFETCH(bool, running);
        VeldraVpnService::setUseWindowsServiceQuery(windows);
        write("answer", answer);
        QCOMPARE(test::await(VeldraVpnServiceTestAccess::isWindowsServiceRunning()), running);
        QTEST(readArgs(), "args");
    }

    // A query that outlives its 3 s (here 300 ms) counts as "not running".
    void slowQueryCountsAsNotRunning() {
        Durations d;
        d.serviceQueryRun = 300ms;
        ScopedDurations shrunk(d);
        VeldraVpnService::setUseWindowsServiceQuery(true);
        // The script would print RUNNING after its 2 seconds, so the answer false comes from the
        // 300 ms limit and not from the text.
        write("answer", "RUNNING");
        write("delay", "2");
        QCOMPARE(test::await(VeldraVpnServiceTestAccess::isWindowsServiceRunning()), false);
    }

    void missingProgramCountsAsNotRunning() {
        qputenv("PATH", "/nonexistent");
        VeldraVpnService::setUseWindowsServiceQuery(true);
        const bool running = test::await(VeldraVpnServiceTestAccess::isWindowsServiceRunning());
        // Put back before the comparison, because a failing QCOMPARE returns at once and would
        // skip this line.
        qputenv("PATH", m_dir.path().toUtf8() + ':' + m_oldPath);
        QCOMPARE(running, false);
    }
};

QTEST_GUILESS_MAIN(TunnelServiceQueryTest)
#include "tunnel_service_query_test.moc"

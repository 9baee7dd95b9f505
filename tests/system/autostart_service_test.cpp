// Start with the system: the `reg` path (run for real through the process
// runner, against a fake `reg` placed first on PATH) and the XDG autostart
// entry, both behind AutoStartService.
#include "core/errors.h"
#include "platform/platform.h"
#include "platform/process_runner.h"
#include "support/await.h"
#include "support/fakes.h"
#include "system/auto_start_service.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// A stand-in for Windows' reg.exe: keeps the one value in a file, records
// every call's arguments one per line.
const char *kFakeReg = R"sh(#!/bin/sh
dir=$(dirname "$0")
{ echo "--call"; for a in "$@"; do printf '%s\n' "$a"; done; } >> "$dir/calls.log"
case "$1" in
  add) printf '%s' "$8" > "$dir/value" ;;
  delete) [ -f "$dir/value" ] || exit 1; rm -f "$dir/value" ;;
  query) [ -f "$dir/value" ] || exit 1; echo "    Quelta    REG_SZ    $(cat "$dir/value")" ;;
esac
exit 0
)sh";
} // namespace

// Switches autostart on and off through real child processes and real files. The reg tests reach
// the fake `reg` through PATH, then read back the file it logs its calls to; the XDG tests write
// entries below temporary folders of their own. The fake and its folder last for the whole run,
// while the platform fakes, the stored value and the call log start afresh for each test.
class AutoStartTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TestPlatform> tp;
    // Holds the fake `reg` and, since the script works out its folder from `$0`, also its `value`
    // and `calls.log`.
    QTemporaryDir bin;
    // PATH as it was before the run, without the fake's folder; regMissingProgram needs it too, to
    // rebuild the search path.
    QByteArray oldPath;

private slots:
    void initTestCase() {
        QVERIFY(bin.isValid());
        QFile reg(bin.filePath(QStringLiteral("reg")));
        QVERIFY(reg.open(QIODevice::WriteOnly));
        reg.write(kFakeReg);
        reg.close();
        // Without the execute bit the PATH search would pass over the script.
        reg.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        oldPath = qgetenv("PATH");
        // Put in front rather than in place of PATH: the fake itself needs `dirname`, `cat` and
        // `rm` from the old folders.
        qputenv("PATH", bin.path().toUtf8() + ":" + oldPath);
    }
    void cleanupTestCase() { qputenv("PATH", oldPath); }

    void init() {
        tp = std::make_unique<TestPlatform>();
        Platform::Parts p;
        p.processes = std::make_shared<QProcessRunner>(); // the real runner: `reg` really starts
        Platform::install(std::move(p));
        // A value left by an earlier test would make the first query say "on", and old log lines
        // would upset the count of calls. Removing a file that is not there just returns false.
        QFile::remove(bin.filePath(QStringLiteral("value")));
        QFile::remove(bin.filePath(QStringLiteral("calls.log")));
    }
    void cleanup() {
        // linuxPicksXdgUnderConfigHome sets no backend and relies on none being left over from the
        // reg tests.
        AutoStartService::setBackendForTests(nullptr);
        tp.reset();
    }

    // Programs that end at once used to leave the runner waiting for good.
    void runnerReportsFastPrograms() {
        // Two scripts end at once, the third after 0.2 s, far inside the 3 s limit. `exit 3` shows
        // that a failing program still counts as started and finished; only its code tells the
        // difference.
        const QList<QPair<QString, int>> cases{{"exit 0", 0}, {"exit 3", 3}, {"sleep 0.2; exit 0", 0}};
        for (const auto &[script, code] : cases) {
            const QStringList args{QStringLiteral("-c"), script};
            const ProcessResult r = test::await(
                Platform::processes().run(QStringLiteral("sh"), args, std::chrono::milliseconds(3000)));
            QVERIFY(r.started && r.finished);
            QCOMPARE(r.exitCode, code);
        }
    }

    void regRoundTripWithBlanksInPath() {
        tp->system->exeDir = QStringLiteral("/opt/Quelta Client");
        AutoStartService::setBackendForTests(std::make_shared<RegAutoStart>());

        // Nothing is stored yet, so the fake's query exits with 1, which has to read as "off" and
        // not as an error.
        QVERIFY(!test::await(AutoStartService::isAutoStartEnabled()));
        // The fake stores its eighth argument: add, key, /v, Quelta, /t, REG_SZ, /d, then the
        // command. A command split at its blank would shift what follows and show in the log.
        test::await(AutoStartService::setAutoStart(true));
        QVERIFY(test::await(AutoStartService::isAutoStartEnabled()));
        test::await(AutoStartService::setAutoStart(false));
        QVERIFY(!test::await(AutoStartService::isAutoStartEnabled()));

        QFile log(bin.filePath(QStringLiteral("calls.log")));
        QVERIFY(log.open(QIODevice::ReadOnly));
        // The log begins with the marker, so the split yields an empty first part; skipping it
        // makes calls[0] the first call.
        const QStringList calls =
            QString::fromUtf8(log.readAll()).split(QStringLiteral("--call\n"), Qt::SkipEmptyParts);
        // Query, add, query, delete, query: one process for each of the five service calls above,
        // so reading the state never writes and switching never queries first.
        QCOMPARE(calls.size(), 5);
        const QString key = QStringLiteral("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");
        // Each argument arrives whole (no shell split the quoted path).
        QCOMPARE(calls[1].split(QLatin1Char('\n'), Qt::SkipEmptyParts),
                 (QStringList{"add", key, "/v", "Quelta", "/t", "REG_SZ", "/d",
                              "wscript.exe \"/opt/Quelta Client\\launch.vbs\"", "/f"}));
        QCOMPARE(calls[0].split(QLatin1Char('\n'), Qt::SkipEmptyParts),
                 (QStringList{"query", key, "/v", "Quelta"}));
        QCOMPARE(calls[3].split(QLatin1Char('\n'), Qt::SkipEmptyParts),
                 (QStringList{"delete", key, "/v", "Quelta", "/f"}));
    }

    void regMissingProgram() {
        // Replaces PATH altogether, so that neither the fake nor any other `reg` can be found.
        qputenv("PATH", "/nonexistent");
        AutoStartService::setBackendForTests(std::make_shared<RegAutoStart>());
        bool threw = false;
        try {
            test::await(AutoStartService::setAutoStart(true));
        } catch (const AppException &) {
            threw = true;
        }
        QVERIFY(threw);
        // Only switching reports the missing program by an exception; asking for the state answers
        // "off".
        QVERIFY(!test::await(AutoStartService::isAutoStartEnabled()));
        // Later tests search PATH as well: xdgEntryIsTheInstalledApplication looks for the
        // validator there.
        qputenv("PATH", bin.path().toUtf8() + ":" + oldPath);
    }

    void xdgEntryRoundTrip() {
        QTemporaryDir home;
        // The blank needs quoting and the dollar sign escaping in an Exec line. The folder is
        // never created: the entry is written from the path alone.
        tp->system->exeDir = home.filePath(QStringLiteral("my apps/$HOME"));
        XdgAutoStart xdg(home.filePath(QStringLiteral("autostart")));
        QVERIFY(!test::await(xdg.isAutoStartEnabled()));
        test::await(xdg.setAutoStart(true));
        QVERIFY(test::await(xdg.isAutoStartEnabled()));

        // A desktop reads the Exec line back to the very path of the executable.
        QSettings entry(xdg.entryPath(), QSettings::IniFormat);
        QCOMPARE(entry.value(QStringLiteral("Desktop Entry/Type")).toString(), QStringLiteral("Application"));
        QFile f(xdg.entryPath());
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(f.readAll());
        // The four backslashes in this literal are two in the file. Quoting turns `$HOME` into
        // `\$HOME`, and the desktop entry format's own string escape then doubles the backslash.
        QVERIFY2(text.contains(QStringLiteral("Exec=\"") +
                               home.filePath(QStringLiteral("my apps/\\\\$HOME/quelta\"\n"))),
                 qPrintable(text));

        // Switching off deletes the entry instead of marking it hidden.
        test::await(xdg.setAutoStart(false));
        QVERIFY(!QFile::exists(xdg.entryPath()));
        QVERIFY(!test::await(xdg.isAutoStartEnabled()));
        test::await(xdg.setAutoStart(false)); // removing twice is fine
    }

    // The autostart entry carries the id of the menu entry the package
    // installs (desktops list it as that application), and is a valid desktop
    // entry even for an executable path full of characters to escape.
    void xdgEntryIsTheInstalledApplication() {
        const QString source = qEnvironmentVariable("QUELTA_SOURCE_DIR");
        QVERIFY(QFile::exists(source + QStringLiteral("/packaging/linux/") + XdgAutoStart::kDesktopFileId));
        QTemporaryDir home;
        // Percent starts a field code in Exec, while double quote, dollar and backtick are special
        // inside a quoted argument, so each takes a different escape.
        tp->system->exeDir = home.filePath(QStringLiteral("100% \"odd\" $dir `x`"));
        XdgAutoStart xdg(home.filePath(QStringLiteral("autostart")));
        test::await(xdg.setAutoStart(true));
        QCOMPARE(QFileInfo(xdg.entryPath()).fileName(), XdgAutoStart::kDesktopFileId);
        const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
        // The file name is already checked by now; only the validation is skipped where the tool
        // is missing.
        if (validator.isEmpty()) QSKIP("desktop-file-validate is not installed (scripts/install-deps)");
        QProcess p;
        p.start(validator, {xdg.entryPath()});
        QVERIFY(p.waitForFinished(30000));
        const QString out = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
        QVERIFY2(p.exitCode() == 0 && !out.contains(QStringLiteral("error")), qPrintable(out));
    }

    void xdgSwitchedOffByDesktop() {
        QTemporaryDir home;
        XdgAutoStart xdg(home.path());
        test::await(xdg.setAutoStart(true));
        QFile f(xdg.entryPath());
        QVERIFY(f.open(QIODevice::Append));
        // The desktop entry format treats a hidden entry as deleted. The file is still there, so
        // its existence alone must not count as "on".
        f.write("Hidden=true\n");
        f.close();
        QVERIFY(!test::await(xdg.isAutoStartEnabled()));
    }

    void xdgUnwritableFails() {
        QTemporaryDir home;
        QFile blocker(home.filePath(QStringLiteral("autostart")));
        // A plain file in the way stops the folder from being created even for root, whom missing
        // write permission would not stop.
        QVERIFY(blocker.open(QIODevice::WriteOnly)); // a file where the folder should be
        blocker.close();
        XdgAutoStart xdg(home.filePath(QStringLiteral("autostart")));
        bool threw = false;
        try {
            test::await(xdg.setAutoStart(true));
        } catch (const AppException &) {
            threw = true;
        }
        QVERIFY(threw);
    }

    void linuxPicksXdgUnderConfigHome() {
        QTemporaryDir home;
        const QByteArray old = qgetenv("XDG_CONFIG_HOME");
        // No backend is set here, so the service picks its own; pointing the config folder at a
        // temporary one keeps the test out of the user's real autostart entries.
        qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
        test::await(AutoStartService::setAutoStart(true));
        QVERIFY(QFile::exists(home.filePath(QStringLiteral("autostart/net.quelta.Quelta.desktop"))));
        QVERIFY(test::await(AutoStartService::isAutoStartEnabled()));
        test::await(AutoStartService::setAutoStart(false));
        QVERIFY(!test::await(AutoStartService::isAutoStartEnabled()));
        qputenv("XDG_CONFIG_HOME", old);
    }
};

QTEST_MAIN(AutoStartTest)
#include "autostart_service_test.moc"

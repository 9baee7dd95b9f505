// Started with the system: the launcher the autostart entry runs (the real
// script of the package, in front of a stand-in client) leaves a marker the
// client believes once; a marker that is old, foreign, not a plain file, or
// missing means the user started the client (the window shows). And the
// entry itself: it starts the launcher when one lies beside the executable,
// and an entry of an older version (the client itself) is rewritten when the
// switch is turned on again.
#include "core/durations.h"
#include "platform/platform.h"
#include "support/await.h"
#include "support/fakes.h"
#include "system/auto_start_service.h"
#include "system/autostart_marker.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace {
void writeMarkerFile(const QString &path, const QByteArray &bytes, QFile::Permissions perms = {}) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    if (perms) f.setPermissions(perms);
}

QString readFile(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll());
}

// A marker of the given age, as the launcher would have left it.
void writeMarker(const QString &path, int ageSeconds) {
    writeMarkerFile(path, {});
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(
        f.setFileTime(QDateTime::currentDateTime().addSecs(-ageSeconds), QFileDevice::FileModificationTime));
}

const QFile::Permissions kExe = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
} // namespace

class AutostartMarkerTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TestPlatform> tp;

private slots:
    void init() { tp = std::make_unique<TestPlatform>(); }
    void cleanup() { tp.reset(); }

    // What the client makes of what it finds at start. Whatever it was, a
    // plain file is gone afterwards: the user's next start shows the window.
    void markerIsBelievedOnlyFreshAndOwn_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("ageSeconds");
        QTest::addColumn<bool>("startsInTray");
        QTest::newRow("none") << "none" << 0 << false;
        QTest::newRow("fresh") << "file" << 0 << true;
        QTest::newRow("a few seconds old") << "file" << 4 << true;
        QTest::newRow("stale") << "file" << 30 << false;
        QTest::newRow("from the future") << "file" << -60 << false;
        QTest::newRow("someone else's") << "foreign" << 0 << false;
        QTest::newRow("a link to a fresh file") << "link" << 0 << false;
        QTest::newRow("a folder") << "folder" << 0 << false;
    }
    void markerIsBelievedOnlyFreshAndOwn() {
        QFETCH(QString, kind);
        QFETCH(int, ageSeconds);
        QFETCH(bool, startsInTray);
        QTemporaryDir runtime;
        const QString marker = runtime.filePath(AutostartMarker::kFileName);
        std::optional<uint> owner;
        if (kind == QLatin1String("file") || kind == QLatin1String("foreign")) {
            writeMarker(marker, ageSeconds);
            if (kind == QLatin1String("foreign")) owner = ::getuid() + 1;
        } else if (kind == QLatin1String("link")) {
            writeMarkerFile(runtime.filePath(QStringLiteral("elsewhere")), {});
            QVERIFY(QFile::link(runtime.filePath(QStringLiteral("elsewhere")), marker));
        } else if (kind == QLatin1String("folder")) {
            QVERIFY(QDir().mkdir(marker));
        }
        QCOMPARE(AutostartMarker::take(marker, owner), startsInTray);
        if (kind != QLatin1String("folder"))
            QVERIFY(!QFileInfo(marker).exists() && !QFileInfo(marker).isSymLink());
        // Taken once: a second look finds nothing.
        QVERIFY(!AutostartMarker::take(marker, owner));
    }

    // The freshness bound is the one in Durations (tests shrink it).
    void freshnessFollowsDurations() {
        Durations d = Durations::get();
        d.autostartMarkerFresh = std::chrono::milliseconds(1000);
        ScopedDurations shorter(d);
        QTemporaryDir runtime;
        const QString marker = runtime.filePath(AutostartMarker::kFileName);
        writeMarker(marker, 3);
        QVERIFY(!AutostartMarker::take(marker));
    }

    // The package's launcher, run as the desktop runs it: the marker is there,
    // the user's only, when the client starts, and the client believes it.
    // Without a runtime folder of the user's it still starts the client.
    void launcherLeavesTheMarkerThenStartsTheClient_data() {
        QTest::addColumn<bool>("withRuntime");
        QTest::newRow("runtime folder") << true;
        QTest::newRow("no runtime folder") << false;
    }
    void launcherLeavesTheMarkerThenStartsTheClient() {
        QFETCH(bool, withRuntime);
        const QString source = qEnvironmentVariable("QUELTA_SOURCE_DIR");
        QTemporaryDir bin, runtime;
        const QString launcher = bin.filePath(XdgAutoStart::kLauncherName);
        QVERIFY(QFile::copy(source + QStringLiteral("/packaging/linux/quelta-autostart"), launcher));
        QFile::setPermissions(launcher, kExe);
        // The stand-in client says what it found.
        writeMarkerFile(bin.filePath(QStringLiteral("quelta")),
                        "#!/bin/sh\nm=\"$XDG_RUNTIME_DIR/" + AutostartMarker::kFileName.toUtf8() +
                            "\"\nif [ -f \"$m\" ]; then stat -c %a \"$m\"; else echo none; fi\n"
                            "echo \"args:$#\"\n",
                        kExe);
        const QString runtimeDir = withRuntime ? runtime.path() : runtime.filePath(QStringLiteral("missing"));
        QFile::setPermissions(runtime.path(), kExe);
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
        p.setProcessEnvironment(env);
        // Through a link, as a packaged program may be reached.
        QVERIFY(QFile::link(launcher, runtime.filePath(QStringLiteral("via-link"))));
        p.start(runtime.filePath(QStringLiteral("via-link")), {});
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 0);
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        if (!withRuntime) {
            QCOMPARE(out, QStringLiteral("none\nargs:0\n"));
            return;
        }
        QCOMPARE(out, QStringLiteral("600\nargs:0\n"));
        const QString marker = runtime.filePath(AutostartMarker::kFileName);
        QVERIFY(AutostartMarker::take(marker));
        QVERIFY(!QFile::exists(marker));
        // A start by the user afterwards finds no marker.
        QVERIFY(!AutostartMarker::take(marker));
    }

    // The entry starts the launcher when it lies beside the executable, and
    // the client itself when it does not (a copied binary still starts, with
    // its window).
    void entryStartsTheLauncherBesideTheClient_data() {
        QTest::addColumn<bool>("launcherThere");
        QTest::newRow("launcher beside") << true;
        QTest::newRow("no launcher") << false;
    }
    void entryStartsTheLauncherBesideTheClient() {
        QFETCH(bool, launcherThere);
        QTemporaryDir home;
        tp->system->exeDir = home.filePath(QStringLiteral("my apps"));
        QVERIFY(QDir().mkpath(tp->system->exeDir));
        const QString launcher = tp->system->exeDir + QLatin1Char('/') + XdgAutoStart::kLauncherName;
        if (launcherThere) writeMarkerFile(launcher, "#!/bin/sh\n", kExe);
        XdgAutoStart xdg(home.filePath(QStringLiteral("autostart")));
        test::await(xdg.setAutoStart(true));
        const QString program = launcherThere ? launcher : tp->system->exeDir + QStringLiteral("/quelta");
        const QString text = readFile(xdg.entryPath());
        QVERIFY2(text.contains(QStringLiteral("\nExec=\"") + program + QStringLiteral("\"\n")),
                 qPrintable(text));
    }

    // An entry written by an older version starts the client itself: it
    // still counts as on (the window opens at log-in), and turning the switch
    // on again writes the launcher into it.
    void olderEntryKeepsWorkingAndIsRewritten() {
        QTemporaryDir home;
        tp->system->exeDir = home.filePath(QStringLiteral("bin"));
        QVERIFY(QDir().mkpath(tp->system->exeDir));
        const QString launcher = tp->system->exeDir + QLatin1Char('/') + XdgAutoStart::kLauncherName;
        writeMarkerFile(launcher, "#!/bin/sh\n", kExe);
        XdgAutoStart xdg(home.filePath(QStringLiteral("autostart")));
        QVERIFY(QDir().mkpath(QFileInfo(xdg.entryPath()).absolutePath()));
        writeMarkerFile(xdg.entryPath(),
                        XdgAutoStart::entryText(tp->system->exeDir + QStringLiteral("/quelta")).toUtf8());
        QVERIFY(test::await(xdg.isAutoStartEnabled()));
        test::await(xdg.setAutoStart(false));
        test::await(xdg.setAutoStart(true));
        const QString text = readFile(xdg.entryPath());
        QVERIFY2(text.contains(QStringLiteral("\nExec=\"") + launcher + QStringLiteral("\"\n")),
                 qPrintable(text));
        QVERIFY(test::await(xdg.isAutoStartEnabled()));
    }
};

QTEST_MAIN(AutostartMarkerTest)
#include "autostart_marker_test.moc"

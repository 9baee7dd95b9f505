// Without a usable keyring the session's secrets stay in memory for the run:
// the store warns once, keeps working, and writes nothing in clear to disk.
// The process gets a session bus address where nothing listens and a
// throw-away home, before anything can connect.
#include "core/keychain_secret_store.h"
#include "support/await.h"

#include <QDirIterator>
#include <QTemporaryDir>
#include <QtTest>

namespace {
QTemporaryDir *g_home = nullptr;

// Every file under `root` whose bytes contain `needle`.
QStringList filesContaining(const QString &root, const QByteArray &needle) {
    QStringList hits;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (f.open(QIODevice::ReadOnly) && f.readAll().contains(needle)) hits.append(f.fileName());
    }
    return hits;
}
} // namespace

class CoreKeychainFallbackTest : public QObject {
    Q_OBJECT
private slots:
    void keptInMemoryWithOneWarningAndNothingOnDisk() {
        QStringList warnings;
        KeychainSecretStore store(QStringLiteral("quelta-fallback-test"),
                                  [&warnings](const QString &w) { warnings.append(w); });
        const QString secret = QStringLiteral("s3cr3t-refresh-token-9f8e7d");

        QVERIFY(test::await(store.write("refresh_token", secret)));
        QVERIFY(store.usingMemoryFallback());
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(warnings[0].contains(QLatin1String("keyring unavailable")), qPrintable(warnings[0]));
        QVERIFY(!warnings[0].contains(secret));

        QCOMPARE(test::await(store.read("refresh_token")), std::optional<QString>(secret));
        QVERIFY(test::await(store.write("auth_token", "access-1")));
        QCOMPARE(test::await(store.read("auth_token")), std::optional<QString>("access-1"));
        // The memory copy goes, but without a keyring nobody can confirm that
        // an entry of an earlier run is gone: the removal says so.
        QVERIFY(!test::await(store.remove("auth_token")));
        QCOMPARE(test::await(store.read("auth_token")), std::nullopt);
        QCOMPARE(warnings.size(), 1); // reported once per run

        QCOMPARE(filesContaining(g_home->path(), secret.toUtf8()), QStringList());
        QCOMPARE(filesContaining(QDir::currentPath(), secret.toUtf8()), QStringList());
    }

    void aFreshStoreReadsNothingAndStillWarns() {
        QStringList warnings;
        KeychainSecretStore store(QStringLiteral("quelta-fallback-test"),
                                  [&warnings](const QString &w) { warnings.append(w); });
        // A secret of another run is not there: memory starts empty.
        QCOMPARE(test::await(store.read("refresh_token")), std::nullopt);
        QVERIFY(store.usingMemoryFallback());
        QCOMPARE(warnings.size(), 1);
    }
};

int main(int argc, char **argv) {
    QTemporaryDir home;
    g_home = &home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/.local/share").toUtf8());
    qputenv("XDG_RUNTIME_DIR", (home.path() + "/run").toUtf8());
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home.path().toUtf8() + "/no-bus-here");
    qunsetenv("DISPLAY");
    qunsetenv("WAYLAND_DISPLAY");
    QCoreApplication app(argc, argv);
    CoreKeychainFallbackTest t;
    return QTest::qExec(&t, argc, argv);
}

#include "core_keychain_fallback_test.moc"

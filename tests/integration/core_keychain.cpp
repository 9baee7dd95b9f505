// The real desktop keyring through KeychainSecretStore. The suite runs inside
// a private session bus with an unlocked, empty keyring (scripts/test).
#include "core/keychain_secret_store.h"
#include "support/await.h"

#include <QUuid>
#include <QtTest>

class CoreKeychainTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("needs the private session bus and keyring of scripts/test");
    }

    void roundTripThroughTheKeyring() {
        QStringList warnings;
        const QString service = QStringLiteral("quelta-test-") + QUuid::createUuid().toString(QUuid::Id128);
        KeychainSecretStore store(service, [&warnings](const QString &w) { warnings.append(w); });
        const QString token = QStringLiteral("eyJ.ñ€.") + QString(2000, QLatin1Char('t'));

        QCOMPARE(test::await(store.read("auth_token")), std::nullopt); // not found is an answer
        QVERIFY(test::await(store.write("auth_token", token)));
        QVERIFY(test::await(store.write("refresh_token", "r-1")));
        QVERIFY(test::await(store.write("refresh_token", "r-2"))); // overwrite
        QVERIFY2(!store.usingMemoryFallback(), qPrintable(warnings.join('\n')));
        QCOMPARE(warnings, QStringList());

        // A second store (as after a restart) reads the same keyring.
        KeychainSecretStore again(service);
        QCOMPARE(test::await(again.read("auth_token")), std::optional<QString>(token));
        QCOMPARE(test::await(again.read("refresh_token")), std::optional<QString>("r-2"));

        QVERIFY(test::await(store.remove("auth_token")));
        QVERIFY(test::await(store.remove("auth_token"))); // removing twice is fine
        QCOMPARE(test::await(again.read("auth_token")), std::nullopt);
        QVERIFY(test::await(store.remove("refresh_token")));
        QVERIFY(!store.usingMemoryFallback());
        QVERIFY(!again.usingMemoryFallback());
    }
};

QTEST_GUILESS_MAIN(CoreKeychainTest)
#include "core_keychain.moc"

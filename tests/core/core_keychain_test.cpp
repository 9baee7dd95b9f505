// The real desktop keyring through KeychainSecretStore. The suite runs inside
// a private session bus with an unlocked, empty keyring (scripts/test).
#include "core/durations.h"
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

    // Signing out removes the tokens; a removal the keyring did not confirm
    // must say so, or the next start reads the old tokens and signs the user
    // back in. A store that fell back to memory (the keyring answered one call
    // too late) still removes the keyring's entry.
    void removeReallyRemovesOrSaysSo_data() {
        QTest::addColumn<bool>("removeTimesOut");
        QTest::newRow("after a fallback to memory") << false;
        QTest::newRow("the delete itself times out") << true;
    }
    void removeReallyRemovesOrSaysSo() {
        QFETCH(bool, removeTimesOut);
        const QString service = QStringLiteral("quelta-test-") + QUuid::createUuid().toString(QUuid::Id128);
        KeychainSecretStore writer(service);
        QVERIFY(test::await(writer.write("refresh_token", "r-old")));

        KeychainSecretStore store(service, [](const QString &) {});
        {
            Durations impatient;
            impatient.keychainJob = std::chrono::milliseconds(0);
            ScopedDurations shrink(impatient);
            test::await(store.read("refresh_token")); // too late: memory from here on
        }
        // A keyring that answers within the same turn of the event loop cannot
        // be made late from here; the case then says so instead of failing.
        if (!store.usingMemoryFallback()) QSKIP("the keyring answered before the shortest bound");
        bool removed = false;
        if (removeTimesOut) {
            Durations impatient;
            impatient.keychainJob = std::chrono::milliseconds(0);
            ScopedDurations shrink(impatient);
            removed = test::await(store.remove("refresh_token"));
        } else {
            removed = test::await(store.remove("refresh_token"));
        }
        QTest::qWait(200); // a keyring answering late is done by now
        KeychainSecretStore nextStart(service);
        const auto left = test::await(nextStart.read("refresh_token"));
        if (removeTimesOut)
            QVERIFY2(!removed || !left, "reported removed while the keyring still holds the token");
        else {
            QVERIFY(removed);
            QCOMPARE(left, std::nullopt);
        }
        test::await(nextStart.remove("refresh_token"));
    }
};

QTEST_GUILESS_MAIN(CoreKeychainTest)
#include "core_keychain_test.moc"

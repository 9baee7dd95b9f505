/*
 * Runs the saved VPN session and the connection settings against an in-memory preference store and
 * compares what the coroutines return with the raw keys and types left behind. Tests either seed
 * the map through stored() and read through the public getters, or write through the public
 * setters and look at the map. Both sides work on the same live map, and each coroutine is awaited
 * before the next step starts, so a step sees the writes of the one before it. The store is new
 * for each test function and data row, so the order of the tests does not matter.
 */
#include "support/await.h"
#include "support/fakes.h"
#include "tunnel/status.h"
#include "tunnel/veldra_settings_prefs.h"

#include <QtTest>

#include <functional>

using test::await;

// The test tables carry whole coroutine functions as column values, which pass through Qt's
// meta-type system. The declarations stand outside the class because the macro specialises a Qt
// template at global scope.
Q_DECLARE_METATYPE(std::function<QCoro::Task<void>(bool)>)
Q_DECLARE_METATYPE(std::function<QCoro::Task<bool>()>)
Q_DECLARE_METATYPE(QList<std::function<QCoro::Task<void>()>>)

// The saved session (VpnPrefs) and the connection settings store.
class TunnelPrefsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TestPlatform> m_platform;
    // Returns a reference into the platform's live map, so an insert made here is seen by the next
    // read of the tested code, and its writes show up here without a copy. It may be used just
    // between init() and cleanup(), as the platform is null outside them.
    QVariantMap &stored() { return m_platform->prefs->values; }

private slots:
    // Qt Test calls this before each test function and before each data row, so keys left by one
    // row cannot satisfy the next.
    void init() { m_platform = std::make_unique<TestPlatform>(); }
    void cleanup() { m_platform.reset(); }

    // --- VpnPrefs ---

    void sessionRoundTripAndTypes() {
        await(VpnPrefs::saveSession(QStringLiteral("de"), QStringLiteral("203.0.113.2"), 51820, 42));
        // The type is checked and not just the value: an int in the variant would convert to the
        // same number but carry another type id.
        QCOMPARE(stored().value("vpn_server_port").typeId(), QMetaType::LongLong);
        QCOMPARE(stored().value("veldra_zorvik_id").typeId(), QMetaType::LongLong);
        const auto s = await(VpnPrefs::loadSession());
        QVERIFY(s);
        // The extra parentheses are needed, as the preprocessor would take the commas inside the
        // braces for separators of the macro's arguments.
        QCOMPARE(*s, (SavedVpnSession{QStringLiteral("de"), QStringLiteral("203.0.113.2"), 51820, 42}));
    }

    // Each row is a list of writes run in order on an empty store, followed by one load. The rows
    // show that a country by itself is no session and that a later country replaces just the
    // country of a saved one.
    void loadSessionCases_data() {
        using Step = std::function<QCoro::Task<void>()>;
        QTest::addColumn<QList<Step>>("steps");
        QTest::addColumn<bool>("present");
        QTest::addColumn<QString>("country");
        QTest::addColumn<QString>("ip");
        QTest::addColumn<qint64>("sessionId");

        // The steps are kept as functions and not as started tasks. A QCoro task begins to run
        // when its function is called, and this table is built before init() has made the store
        // for the first row.
        const Step save = [] { return VpnPrefs::saveSession("de", "203.0.113.2", 51820, 42); };
        const Step country = [] { return VpnPrefs::saveCountry("Quelta"); };
        const Step clear = [] { return VpnPrefs::clearSession(); };
        QTest::newRow("fresh store") << QList<Step>{} << false << ""
                                     << "" << qint64(0);
        QTest::newRow("country alone") << QList<Step>{country} << false << ""
                                       << "" << qint64(0);
        QTest::newRow("saved then cleared") << QList<Step>{save, clear} << false << ""
                                            << "" << qint64(0);
        QTest::newRow("later country keeps the endpoint") << QList<Step>{save, country} << true << "Quelta"
                                                          << "203.0.113.2" << qint64(42);
        // The identifier 42 outlives the clear and a country is written after it, yet the load
        // answers nothing, as the address and the port are gone.
        QTest::newRow("cleared then country alone") << QList<Step>{save, clear, country} << false << ""
                                                    << "" << qint64(0);
    }
    void loadSessionCases() {
        using Step = std::function<QCoro::Task<void>()>;
        QFETCH(QList<Step>, steps);
        QFETCH(bool, present);
        for (const auto &step : steps)
            await(step());
        const auto s = await(VpnPrefs::loadSession());
        QCOMPARE(s.has_value(), present);
        // The rows without a session fill the other columns with blanks, and the optional must not
        // be dereferenced for them.
        if (present) {
            QTEST(s->country, "country");
            QTEST(s->ip, "ip");
            QCOMPARE(s->port, 51820);
            // A missing identifier turns into -1, which cannot match, as the rows with a session
            // expect 42.
            QTEST(s->sessionId.value_or(-1), "sessionId");
        }
    }

    void clearKeepsTheSessionIdentifier() {
        await(VpnPrefs::saveSession("de", "203.0.113.2", 51820, 42));
        await(VpnPrefs::clearSession());
        // Comparing the complete key list shows that country, address and port are gone and that
        // the identifier is what remains.
        QCOMPARE(stored().keys(), QStringList{"veldra_zorvik_id"});
        QCOMPARE(stored().value("veldra_zorvik_id").toLongLong(), 42);
    }

    // The endpoint is written straight to the store so that no identifier lies beside it. A
    // session is still loaded, with its identifier left empty; the identifier is thus optional
    // when reading, while address and port are not.
    void sessionWithoutIdentifier() {
        stored().insert("vpn_last_country", "Quelta-Invited");
        stored().insert("vpn_server_ip", "10.0.0.1");
        // A qint64, the same type that saveSession leaves behind.
        stored().insert("vpn_server_port", qint64(51820));
        const auto s = await(VpnPrefs::loadSession());
        QVERIFY(s);
        QVERIFY(!s->sessionId);
    }

    // --- VeldraSettingsPrefs ---

    void boolDefaultsOnAFreshStore() {
        // Of the flags read here, auto-reconnect is the one that counts as on while its key is
        // missing.
        QCOMPARE(await(VeldraSettingsPrefs::getAutoReconnectLast()), true);
        QCOMPARE(await(VeldraSettingsPrefs::getVeldraSendDiagnostics()), false);
        QCOMPARE(await(VeldraSettingsPrefs::getZorvikSendDiagnostics()), false);
        QCOMPARE(await(VeldraSettingsPrefs::getInvitedSendDiagnostics()), false);
        QCOMPARE(await(VeldraSettingsPrefs::getQueltaSplitTunnel()), false);
        QCOMPARE(await(VeldraSettingsPrefs::getInvitedSplitTunnel()), false);
        QCOMPARE(await(VeldraSettingsPrefs::getLastConnectedCountry()), std::nullopt);
        QCOMPARE(await(VeldraSettingsPrefs::getInvitedServerIp()), std::nullopt);
        QCOMPARE(await(VeldraSettingsPrefs::getAllowedApps()), QStringList{});
        QVERIFY(stored().isEmpty()); // reading writes nothing
    }

    // Each setter reaches its own key and its getter (no crossed keys).
    void settersWriteTheirOwnKey_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<std::function<QCoro::Task<void>(bool)>>("set");
        QTest::addColumn<std::function<QCoro::Task<bool>()>>("get");
        // std::function takes its signature from the function's address. It has to match the
        // column type exactly, since the table compares the type of each value with its column at
        // run time.
        QTest::newRow("auto reconnect") << "veldra_auto_reconnect_last_country"
                                        << std::function(&VeldraSettingsPrefs::setAutoReconnectLast)
                                        << std::function(&VeldraSettingsPrefs::getAutoReconnectLast);
        QTest::newRow("veldra diagnostics")
            << "veldra_send_diagnostics" << std::function(&VeldraSettingsPrefs::setVeldraSendDiagnostics)
            << std::function(&VeldraSettingsPrefs::getVeldraSendDiagnostics);
        QTest::newRow("invited diagnostics")
            << "invited_send_diagnostics" << std::function(&VeldraSettingsPrefs::setInvitedSendDiagnostics)
            << std::function(&VeldraSettingsPrefs::getInvitedSendDiagnostics);
        QTest::newRow("invited split tunnel")
            << "invited_split_tunnel" << std::function(&VeldraSettingsPrefs::setInvitedSplitTunnel)
            << std::function(&VeldraSettingsPrefs::getInvitedSplitTunnel);
    }
    void settersWriteTheirOwnKey() {
        QFETCH(QString, key);
        QFETCH(std::function<QCoro::Task<void>(bool)>, set);
        QFETCH(std::function<QCoro::Task<bool>()>, get);
        // From the second round on, each value overwrites its opposite. The first false matters
        // for auto-reconnect: its default is true, so a getter that did not find the written key
        // would answer true and fail at once.
        for (bool v : {false, true, false}) {
            await(set(v));
            // The key must be the whole list, so a setter that also wrote somewhere else would be
            // caught.
            QCOMPARE(stored().keys(), QStringList{key});
            QCOMPARE(stored().value(key), QVariant(v));
            QCOMPARE(await(get()), v);
        }
    }

    // Both flags are false by default, so a true answer can come just from the keys inserted here.
    void readOnlyFlagsFollowTheStore() {
        stored().insert("zorvik_send_diagnostics", true);
        stored().insert("quelta_split_tunnel", true);
        QCOMPARE(await(VeldraSettingsPrefs::getZorvikSendDiagnostics()), true);
        QCOMPARE(await(VeldraSettingsPrefs::getQueltaSplitTunnel()), true);
    }

    // The old list is dropped and not converted: firefox was excluded and does not turn up among
    // the allowed apps. The first read removes the old key and stores an empty allowed list in its
    // place.
    void legacyExcludedListIsDroppedOnce() {
        stored().insert("veldra_split_excluded_apps", QStringList{"firefox"});
        QCOMPARE(await(VeldraSettingsPrefs::getAllowedApps()), QStringList{});
        QVERIFY(!stored().contains("veldra_split_excluded_apps"));
        QCOMPARE(stored().value("veldra_split_allowed_apps"), QVariant(QStringList{}));
        // The next call finds the empty allowed list and writes nothing.
        m_platform->prefs->failWrites = true;
        QCOMPARE(await(VeldraSettingsPrefs::getAllowedApps()), QStringList{});
    }

    void allowedAppsAreCleanedWithoutRewriting() {
        // Entries are trimmed before duplicates are sought, so " firefox", "firefox" and "firefox
        // " count as one, and the two blank entries vanish. Six raw entries come down to two, in
        // the order of their first appearance.
        const QStringList raw{" firefox", "firefox", "", "   ", "thunderbird ", "firefox "};
        stored().insert("veldra_split_allowed_apps", raw);
        QCOMPARE(await(VeldraSettingsPrefs::getAllowedApps()), (QStringList{"firefox", "thunderbird"}));
        // Cleaning happens on the way out; the stored list keeps its spaces and repeats.
        QCOMPARE(stored().value("veldra_split_allowed_apps").toStringList(), raw);
    }

    void lastConnectedCountry_data() {
        QTest::addColumn<QVariant>("storedValue");
        QTest::addColumn<QVariant>("expected"); // invalid = none
        QTest::newRow("absent") << QVariant() << QVariant();
        QTest::newRow("empty") << QVariant(QString()) << QVariant();
        QTest::newRow("blank") << QVariant("   ") << QVariant();
        // Spaces decide whether there is a country at all, but they are not removed from one that
        // has text.
        QTest::newRow("untrimmed") << QVariant(" de ") << QVariant(" de ");
        QTest::newRow("plain") << QVariant("fr") << QVariant("fr");
    }
    void lastConnectedCountry() {
        QFETCH(QVariant, storedValue);
        QFETCH(QVariant, expected);
        // The "absent" row must leave the key out, as inserting an invalid variant would still
        // create it.
        if (storedValue.isValid()) stored().insert("veldra_last_connected_country", storedValue);
        const auto got = await(VeldraSettingsPrefs::getLastConnectedCountry());
        QCOMPARE(got.has_value(), expected.isValid());
        if (got) QCOMPARE(*got, expected.toString());
    }

    void lastConnectedCountryIsStoredLowerCase() {
        // The change of case happens on writing, so the store itself already holds "de".
        await(VeldraSettingsPrefs::setLastConnectedCountry("DE"));
        QCOMPARE(stored().value("veldra_last_connected_country"), QVariant("de"));
    }

    void invitedServerIp_data() {
        QTest::addColumn<QVariant>("given"); // invalid = none
        QTest::addColumn<QVariant>("storedAfter");
        QTest::newRow("address with spaces") << QVariant("  10.8.0.1 ") << QVariant("10.8.0.1");
        QTest::newRow("only spaces removes") << QVariant("   ") << QVariant();
        QTest::newRow("empty removes") << QVariant(QString()) << QVariant();
        QTest::newRow("none removes") << QVariant() << QVariant();
    }
    void invitedServerIp() {
        QFETCH(QVariant, given);
        QFETCH(QVariant, storedAfter);
        // An address is there beforehand in each row, so a removal shows as a key that disappears
        // and not as one that was never written.
        stored().insert("invited_server_ip", "192.0.2.1");
        await(VeldraSettingsPrefs::setInvitedServerIp(given.isValid() ? std::optional(given.toString())
                                                                      : std::nullopt));
        // value() gives an invalid variant for a missing key, which is what the removing rows
        // expect.
        QCOMPARE(stored().value("invited_server_ip"), storedAfter);
        const auto got = await(VeldraSettingsPrefs::getInvitedServerIp());
        QCOMPARE(got.has_value(), storedAfter.isValid());
        if (got) QCOMPARE(*got, storedAfter.toString());
    }
};

QTEST_GUILESS_MAIN(TunnelPrefsTest)
#include "tunnel_prefs_test.moc"

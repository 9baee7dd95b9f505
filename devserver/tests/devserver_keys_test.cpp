// Key pairs, the tunnel address pool and fault rules of the dev server.
#include "address_pool.h"
#include "fault_rules.h"
#include "wg_keys.h"

#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTest>

using namespace devserver;

// Checks three parts of the dev server without starting it: WireGuard key pairs, the tunnel
// address pool and the rules that make chosen requests fail. Qt Test runs every private slot on
// its own, and a slot with a `_data` twin runs once per row of that table. Each test builds its
// own pool or rule set, so no state passes between tests or rows and their order does not matter.
class DevserverKeysTest : public QObject {
    Q_OBJECT
private slots:
    void keyPairsAreFreshAndConsistent() {
        QSet<QString> seen;
        for (int i = 0; i < 200; ++i) {
            const auto k = wgkeys::generate();
            QVERIFY(wgkeys::isValidKey(k.privateKey));
            QVERIFY(wgkeys::isValidKey(k.publicKey));
            // `value_or` turns a refused private key into an empty string, so the comparison fails
            // with a readable message instead of reading an empty result.
            QCOMPARE(wgkeys::publicFromPrivate(k.privateKey).value_or(QString()), k.publicKey);
            // Two equal private keys among the 200 mean the generator repeats itself; the set
            // remembers every earlier one.
            QVERIFY(!seen.contains(k.privateKey));
            seen.insert(k.privateKey);
        }
    }

    // Our public key must be the one WireGuard itself derives, or no tunnel comes up.
    void publicKeyMatchesWireGuardTools() {
        const QString wg = QStandardPaths::findExecutable(QStringLiteral("wg"));
        if (wg.isEmpty()) QSKIP("wg (wireguard-tools) is not installed");
        const auto k = wgkeys::generate();
        QProcess p;
        // `wg pubkey` reads a private key from standard input and prints the matching public key.
        p.start(wg, {QStringLiteral("pubkey")});
        p.write(k.privateKey.toLatin1() + '\n');
        // Closing the channel gives `wg` its end of input; without it the tool could keep waiting
        // until the five seconds below run out.
        p.closeWriteChannel();
        QVERIFY(p.waitForFinished(5000));
        QCOMPARE(QString::fromLatin1(p.readAllStandardOutput()).trimmed(), k.publicKey);
    }

    void invalidKeysAreRefused_data() {
        QTest::addColumn<QString>("key");
        QTest::newRow("empty") << QString();
        QTest::newRow("short") << QStringLiteral("AAAA");
        // 33 bytes encode to 44 base64 characters, the same length as a 32-byte key with its
        // padding, so checking the text length alone would let this row through.
        QTest::newRow("33 bytes") << QString::fromLatin1(QByteArray(33, 'a').toBase64());
        QTest::newRow("bad character") << QStringLiteral("aGVsbG8gd29ybGQgaGVsbG8gd29ybGQgaGVsbG8h!A=");
        QTest::newRow("newline inside") << QStringLiteral("aGVsbG8gd29ybGQgaGVsbG8gd29ybGQgaGVsbG8h\nA=");
    }
    void invalidKeysAreRefused() {
        QFETCH(QString, key);
        QVERIFY(!wgkeys::isValidKey(key));
        // The derivation has to refuse a bad key by itself, not rely on callers asking
        // `isValidKey` first.
        QVERIFY(!wgkeys::publicFromPrivate(key));
    }

    void poolHandsOutReleasesAndRunsDry() {
        AddressPool pool;
        QVERIFY(pool.configure(QStringLiteral("10.9.0.0/29"))); // .1 server, .2–.6 clients
        QCOMPARE(pool.serverAddress(), QStringLiteral("10.9.0.1"));
        QStringList got;
        // The loop ends only when the pool reports that it is empty, so it also proves that
        // allocation stops. A /29 spans .0 to .7; without the network, broadcast and server
        // addresses, five remain.
        while (auto a = pool.allocate())
            got.append(*a);
        QCOMPARE(got, (QStringList{QStringLiteral("10.9.0.2"), QStringLiteral("10.9.0.3"),
                                   QStringLiteral("10.9.0.4"), QStringLiteral("10.9.0.5"),
                                   QStringLiteral("10.9.0.6")}));
        pool.release(QStringLiteral("10.9.0.4"));
        // The released address is the only free one, so it must come back whatever order the pool
        // prefers, and the next call must find the pool dry again.
        QCOMPARE(pool.allocate().value_or(QString()), QStringLiteral("10.9.0.4"));
        QVERIFY(!pool.allocate());
    }

    void poolRefusesBadNetworks_data() {
        QTest::addColumn<QString>("cidr");
        QTest::newRow("ipv6") << QStringLiteral("fd00::/64");
        // A /31 holds just two addresses.
        QTest::newRow("no room") << QStringLiteral("10.0.0.0/31");
        QTest::newRow("garbage") << QStringLiteral("ten.0.0.0/24");
    }
    void poolRefusesBadNetworks() {
        QFETCH(QString, cidr);
        AddressPool pool;
        QVERIFY(!pool.configure(cidr));
    }

    void faultRulesCountDown() {
        FaultRules rules;
        Reply error;
        // The rule says "get" in lower case while the requests below say "GET", so the match must
        // ignore case. The trailing `*` covers both the clients and the settings path.
        auto rule = FaultRules::parse(QJsonObject{{QStringLiteral("path"), QStringLiteral("/api/quelta/*")},
                                                  {QStringLiteral("method"), QStringLiteral("get")},
                                                  {QStringLiteral("status"), 503},
                                                  {QStringLiteral("count"), 2}},
                                      error);
        QVERIFY(rule);
        rules.add(*rule);
        // A wrong method or a wrong path must not use up the count: after these two misses, both
        // of the rule's two hits are still there, and the third matching request passes untouched.
        QVERIFY(!rules.take("POST", QStringLiteral("/api/quelta/clients/")));
        QVERIFY(!rules.take("GET", QStringLiteral("/api/ping/")));
        QCOMPARE(rules.take("GET", QStringLiteral("/api/quelta/clients/"))->status, 503);
        QCOMPARE(rules.take("GET", QStringLiteral("/api/quelta/settings/"))->status, 503);
        QVERIFY(!rules.take("GET", QStringLiteral("/api/quelta/clients/")));
    }

    void faultRulesRefuseNonsense_data() {
        QTest::addColumn<QJsonObject>("rule");
        QTest::newRow("no path") << QJsonObject{{QStringLiteral("status"), 500}};
        // A path alone says which requests to hit but not what to do to them.
        QTest::newRow("no effect") << QJsonObject{{QStringLiteral("path"), QStringLiteral("/x")}};
        QTest::newRow("status 42") << QJsonObject{{QStringLiteral("path"), QStringLiteral("/x")},
                                                  {QStringLiteral("status"), 42}};
        QTest::newRow("count 0") << QJsonObject{{QStringLiteral("path"), QStringLiteral("/x")},
                                                {QStringLiteral("status"), 500},
                                                {QStringLiteral("count"), 0}};
        QTest::newRow("close not bool") << QJsonObject{{QStringLiteral("path"), QStringLiteral("/x")},
                                                       {QStringLiteral("close"), QStringLiteral("yes")}};
    }
    void faultRulesRefuseNonsense() {
        QFETCH(QJsonObject, rule);
        Reply error;
        QVERIFY(!FaultRules::parse(rule, error));
        // This 400 is the answer to whoever sent the rule, not the status inside it; the row with
        // 42 must also give 400.
        QCOMPARE(error.status, 400);
    }
};

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(DevserverKeysTest)
#include "devserver_keys_test.moc"

// The managed VPN's API client: country list parsing, the configuration
// answer and its two typed refusals, and the once-per-process base headers.
#include "core/durations.h"
#include "core/errors.h"
#include "i18n/app_locale.h"
#include "support/await.h"
#include "support/device_id_service.h"
#include "support/fakes.h"
#include "support/scripted_server.h"
#include "veldra/veldra_service.h"

#include <QJsonDocument>
#include <QtTest>

// One scripted server serves all cases, while the signed-in platform is built anew for each. Cases
// set the replies they need with on() and then look at the parsed result or at the requests the
// server recorded.
class VeldraServiceTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TestPlatform> tp;
    std::unique_ptr<ScriptedServer> server;

private slots:
    void initTestCase() {
        server = std::make_unique<ScriptedServer>();
        // The paths are registered once. The refresh path is among them because a 401 makes the
        // client try to renew its token.
        server->route("GET", QStringLiteral("/veldra/countries/"));
        server->route("POST", QStringLiteral("/veldra/conf/"));
        server->route("POST", QStringLiteral("/api/token/refresh/"));
    }
    void cleanupTestCase() { server.reset(); }

    void init() {
        // The old platform is destroyed before the new one is built. With the assignment alone,
        // the new one would be constructed first and the old one torn down after it.
        tp.reset();
        tp = signedInPlatform(*server, QStringLiteral("tok-1"));
        // Drops the base headers cached by the previous case, so they are built again from this
        // case's platform.
        VeldraService::resetForTests();
    }
    void cleanup() { tp.reset(); }

    void parsesCountries_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("restricted");
        QTest::addColumn<QStringList>("codes"); // code:free:locked
        // A flag is true as the text "1" or "true", while "yes" and the number 0 are false. The
        // code keeps its case, and the unknown "flag" field does no harm.
        QTest::newRow("flags as text and numbers")
            << QByteArray(R"({"countries":[{"code":"ES","name":"Spain","free":"1","locked":0},)"
                          R"({"code":"de","name":"Germany","free":"yes","locked":"true","flag":"x"}]})")
            << false << QStringList{"ES:1:0", "de:0:1"};
        // Three entries are dropped: one has no name, one has an empty code, and one is a number
        // instead of an object. The two complete ones stay in their order, and the number 1 counts
        // as true.
        QTest::newRow("incomplete entries skipped, order kept")
            << QByteArray(
                   R"({"restricted_to_free":true,"countries":[{"code":"fr"},{"code":"","name":"X"},)"
                   R"(7,{"code":"it","name":"Italy","free":true},{"code":"pt","name":"Portugal","free":1}]})")
            << true << QStringList{"it:1:0", "pt:1:0"};
        // This flag is stricter than those of the entries: the text "true" isn't accepted, it must
        // be a JSON boolean.
        QTest::newRow("restricted as text is false")
            << QByteArray(R"({"restricted_to_free":"true","countries":null})") << false << QStringList{};
        // Without a usable list the whole answer is given up, so even a proper restricted_to_free
        // of true comes out as false.
        QTest::newRow("countries not a list")
            << QByteArray(R"({"restricted_to_free":true,"countries":{}})") << false << QStringList{};
        QTest::newRow("not json") << QByteArray("<html>") << false << QStringList{};
        // A numeric code is accepted and turned into text.
        QTest::newRow("numeric code") << QByteArray(R"({"countries":[{"code":44,"name":"UK","locked":1}]})")
                                      << false << QStringList{"44:0:1"};
    }
    void parsesCountries() {
        QFETCH(QByteArray, body);
        QFETCH(bool, restricted);
        QFETCH(QStringList, codes);
        const VeldraCountries c = VeldraService::parseCountries(body);
        QCOMPARE(c.restrictedToFree, restricted);
        QStringList got;
        // Each entry becomes one string such as "de:0:1", so a mismatch in content, number or
        // order shows up in a single comparison.
        for (const auto &item : c.countries)
            got << QStringLiteral("%1:%2:%3").arg(item.code).arg(int(item.free)).arg(int(item.locked));
        QCOMPARE(got, codes);
    }

    void countriesFailureGivesEmpty_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // The body holds a perfectly good list, which must still be ignored because of the status.
        QTest::newRow("500") << 500 << QByteArray(R"({"countries":[{"code":"es","name":"Spain"}]})");
        QTest::newRow("401 twice") << 401 << QByteArray(R"({"detail":"expired"})");
        QTest::newRow("slower than 12 s (shrunk)") << 200 << QByteArray(R"({"countries":[]})");
    }
    void countriesFailureGivesEmpty() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        Durations d;
        // Shrinks the 12 s limit to 150 ms, well under the 400 ms delay of the slow reply. The
        // scope object puts the normal durations back when the case ends.
        d.veldraRequest = std::chrono::milliseconds(150);
        ScopedDurations sd(d);
        const bool slow = QByteArray(QTest::currentDataTag()).startsWith("slower");
        server->on("GET", "/veldra/countries/",
                   StubServer::Reply{status, body, "application/json", slow ? 400 : 0});
        // Failures don't reach the caller as exceptions: the result equals the empty value.
        QCOMPARE(test::await(VeldraService::fetchCountries()), VeldraCountries::empty());
    }

    void sendsBaseHeadersOnceBuilt() {
        // Version, build and locale must be set before the first request, because that request
        // builds the headers: "2.3.4" and "77" become "2.3.4+77".
        tp->system->version = QStringLiteral("2.3.4");
        tp->system->build = QStringLiteral("77");
        AppLocale::save(QStringLiteral("de"));
        server->on("GET", "/veldra/countries/", StubServer::Reply{200, R"({"countries":[]})"});
        test::await(VeldraService::fetchCountries());
        AppLocale::save(QStringLiteral("fr")); // too late for this process
        test::await(VeldraService::fetchCountries());

        const auto reqs = server->requestsTo(QStringLiteral("/veldra/countries/"));
        QCOMPARE(reqs.size(), 2);
        // Both requests must match, the one after the switch to French included. It still says
        // "de", which shows that the set was kept and not rebuilt.
        for (const auto &req : reqs) {
            QCOMPARE(req.headers.value("accept-language"), QByteArray("de"));
            QCOMPARE(req.headers.value("user-agent"),
                     QByteArray("Veldra/2.3.4+77 (linux; net.quelta.client)"));
            QCOMPARE(req.headers.value("x-app-version"), QByteArray("2.3.4+77"));
            QCOMPARE(req.headers.value("x-app-platform"), QByteArray("linux"));
            QCOMPARE(req.headers.value("x-app-package"), QByteArray("net.quelta.client"));
            QVERIFY(!req.headers.value("x-device-id").isEmpty());
            QCOMPARE(req.headers.value("authorization"), QByteArray("Bearer tok-1"));
        }
        // Authorization comes last, after the base set.
        const auto order = reqs.first().headerOrder;
        QVERIFY(order.indexOf("authorization") > order.indexOf("x-app-package"));
    }

    void fetchConf_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("outcome"); // "none", "upgrade", "forbidden:<msg>", "conf:<id>"
        // The code decides before the texts are looked at, so "buy" isn't reported as a reason.
        QTest::newRow("upgrade wins over message")
            << 403 << QByteArray(R"({"code":"upgrade_required","message":"buy"})") << "upgrade";
        QTest::newRow("detail trimmed")
            << 403 << QByteArray(R"({"detail":"  not in your region  "})") << "forbidden:not in your region";
        // A null message is passed over, and detail is taken before error.
        QTest::newRow("message before detail")
            << 403 << QByteArray(R"({"message":null,"detail":"d","error":"e"})") << "forbidden:d";
        // A reason of nothing but spaces is trimmed to nothing and counts as none, so no exception
        // is thrown.
        QTest::newRow("blank reason") << 403 << QByteArray(R"({"error":"   "})") << "none";
        // This code belongs to the account and not to the country, so the answer isn't turned into
        // a refusal even though it carries a message.
        QTest::newRow("account gate code")
            << 403 << QByteArray(R"({"code":"email_not_verified","message":"m"})") << "none";
        QTest::newRow("403 not json") << 403 << QByteArray("Forbidden") << "none";
        QTest::newRow("500") << 500 << QByteArray(R"({"message":"boom"})") << "none";
        // Success needs a JSON object with a non-empty conf. A status of 200 alone isn't enough.
        QTest::newRow("empty conf") << 200 << QByteArray(R"({"conf":""})") << "none";
        QTest::newRow("not an object") << 200 << QByteArray(R"(["conf"])") << "none";
        QTest::newRow("no session id")
            << 200 << QByteArray(R"({"conf":"[Interface]\nA=1"})") << "conf:absent";
        QTest::newRow("session id") << 200 << QByteArray(R"({"conf":"[Interface]","veldra_zorvik_id":42})")
                                    << "conf:42";
    }
    void fetchConf() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, outcome);
        server->on("POST", "/veldra/conf/", StubServer::Reply{status, body});
        QString got;
        // The three ways a call can end, a value, no value or one of the two typed exceptions, are
        // folded into one string for the table. Any other exception fails the case.
        try {
            const auto conf = test::await(VeldraService::fetchConf(QStringLiteral("ES")));
            if (!conf) {
                got = QStringLiteral("none");
            } else {
                const QVariant id = conf->value(QStringLiteral("veldra_zorvik_id"));
                got = QStringLiteral("conf:") + (id.isValid() ? id.toString() : QStringLiteral("absent"));
                // The result has three entries even when the server sent no session id: the key is
                // then present with an invalid value, which reads as "absent" here. The device id
                // is added by the client, as the server's answer doesn't contain it.
                QCOMPARE(conf->size(), 3);
                QVERIFY(!conf->value(QStringLiteral("conf")).toString().isEmpty());
                QCOMPARE(conf->value(QStringLiteral("device_id")).toString(), DeviceIdService::getDeviceId());
            }
        } catch (const UpgradeRequiredException &) {
            got = QStringLiteral("upgrade");
        } catch (const ConfForbiddenException &e) {
            got = QStringLiteral("forbidden:") + e.message();
        }
        QCOMPARE(got, outcome);
        const auto req = server->requestsTo(QStringLiteral("/veldra/conf/")).first();
        // Compared byte for byte: compact JSON, country first, and the code exactly as the caller
        // passed it.
        QCOMPARE(req.body, QByteArray(R"({"country":"ES","device_id":")") +
                               DeviceIdService::getDeviceId().toUtf8() + "\"}");
    }

    void confRetriedAfterRefresh() {
        // The renewal needs a stored refresh token.
        tp->secrets->values.insert(QStringLiteral("refresh_token"), QStringLiteral("r-1"));
        int calls = 0;
        server->on("POST", "/veldra/conf/", [&calls](const StubServer::Request &req) {
            ++calls;
            // The reply depends on the token and not on the number of the call. A retry that still
            // carried the old token would get another 401 and no configuration.
            if (req.headers.value("authorization") == "Bearer tok-1")
                return StubServer::Reply{401, R"({"detail":"expired"})"};
            return StubServer::Reply{200, R"({"conf":"[Interface]","veldra_zorvik_id":5})"};
        });
        server->on("POST", "/api/token/refresh/", StubServer::Reply{200, R"({"access":"tok-2"})"});
        const auto conf = test::await(VeldraService::fetchConf(QStringLiteral("de")));
        QVERIFY(conf);
        // Exactly two calls: the rejected one and a single repeat with the new token.
        QCOMPARE(calls, 2);
    }
};

QTEST_MAIN(VeldraServiceTest)
#include "veldra_service_test.moc"

// The invited plan's back-end client: which member of a configuration answer
// counts, what is refused as "Conf vacío", the e-mail-taken check before the
// status, the headers read anew per attempt and the public-address echo.
#include "core/durations.h"
#include "core/errors.h"
#include "i18n/app_locale.h"
#include "invited/invited_service.h"
#include "support/await.h"
#include "support/device_id_service.h"
#include "support/fakes.h"
#include "support/scripted_server.h"

#include <QtTest>

namespace {
// Holds real line breaks: the plain-text row sends it as it stands, while headersBuiltPerAttempt()
// first passes it through jsonText().
const QByteArray kInvitedServiceConf =
    "[Interface]\nPrivateKey = UFJJVkFURS1LRVktVkFMVUUtUEFERElOR1BBRERJTkc=\n"
    "Address = 10.66.66.2/32\n[Peer]\nPublicKey = cHVibGljLWtleQ==\n"
    "Endpoint = 203.0.113.2:51820\nAllowedIPs = 0.0.0.0/0\n";
// Quotes `raw` as a JSON string for bodies built by joining text. Only line breaks are escaped, so
// a `raw` with a quote, a backslash or another control character would give invalid JSON.
QByteArray jsonText(const QByteArray &raw) {
    QByteArray out = raw;
    // JSON allows no bare line break inside a string: a break followed by C1 becomes a backslash,
    // an n and C1.
    out.replace("\n", "\\n");
    return '"' + out + '"';
}
} // namespace

// One scripted server serves the whole run, while each test and data row gets a platform of its
// own, pointed at that server. The tests script a reply, await the service call and turn the
// result or the exception into one short text, so a single `outcome` column covers successes and
// failures alike. Some then read back the requests the server recorded.
class InvitedServiceTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TestPlatform> tp;
    std::unique_ptr<ScriptedServer> server;

    // Folds the three possible results into one text: "conf:C1|ip:none" for a configuration
    // without a local address, "error:" plus the message for an AppException. Any other exception
    // type is not caught here and leaves the test.
    QString outcomeOf(QCoro::Task<InvitedConf> task) {
        try {
            const InvitedConf c = test::await(std::move(task));
            return QStringLiteral("conf:%1|ip:%2").arg(c.conf, c.localIp.value_or(QStringLiteral("none")));
        } catch (const AppException &e) {
            return QStringLiteral("error:") + e.message();
        }
    }

private slots:
    void initTestCase() {
        server = std::make_unique<ScriptedServer>();
        // These five method and path pairs are set up once; the tests later script their answers
        // with on().
        server->route("GET", QStringLiteral("/api/quelta/invited/conf/"));
        server->route("GET", QStringLiteral("/api/auth/user/"));
        server->route("PATCH", QStringLiteral("/api/auth/user/update/"));
        server->route("POST", QStringLiteral("/api/token/refresh/"));
        server->route("GET", QStringLiteral("/ip"));
    }
    void cleanupTestCase() { server.reset(); }
    void init() {
        // Emptied before the new one is made: with the assignment alone, the next platform would
        // be built while the old one still existed.
        tp.reset();
        // headersBuiltPerAttempt() tells the first attempt from the second by this token.
        tp = signedInPlatform(*server, QStringLiteral("tok-1"));
        // Set without a query, so the format=json that publicIp() checks for comes from the
        // service and not from this setting.
        tp->settings->ipEchoUrl = server->baseUrl() + QStringLiteral("/ip");
        tp->install();
    }
    void cleanup() { tp.reset(); }

    // null / blank / absent × conf / wg_conf / config, plain text, empty body.
    void fetchConfMembers_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("outcome");
        const QString conf = QString::fromUtf8(kInvitedServiceConf);
        QTest::newRow("conf") << QByteArray("{\"conf\":" + jsonText("C1") +
                                            ",\"local_ip\":\"192.168.77.10\"}")
                              << "conf:C1|ip:192.168.77.10";
        // A null member counts as absent, and the search goes on in the order conf, wg_conf,
        // config.
        QTest::newRow("conf null, wg_conf")
            << QByteArray("{\"conf\":null,\"wg_conf\":" + jsonText("W1") + "}") << "conf:W1|ip:none";
        QTest::newRow("conf absent, wg_conf null, config")
            << QByteArray("{\"wg_conf\":null,\"config\":" + jsonText("K1") + "}") << "conf:K1|ip:none";
        // The first member that is not null decides, even when it is blank: K1 is a usable value
        // here and must still not be taken.
        QTest::newRow("conf blank does not fall back to config")
            << QByteArray("{\"conf\":\"   \",\"config\":" + jsonText("K1") + "}") << "error:Conf vacío";
        // The doubled backslash puts a JSON escape in the body, so the decoded value is a single
        // line break, which counts as blank.
        QTest::newRow("wg_conf blank does not fall back to config")
            << QByteArray("{\"wg_conf\":\"\\n\",\"config\":" + jsonText("K1") + "}") << "error:Conf vacío";
        QTest::newRow("config blank") << QByteArray("{\"config\":\" \"}") << "error:Conf vacío";
        QTest::newRow("all null") << QByteArray("{\"conf\":null,\"wg_conf\":null,\"config\":null}")
                                  << "error:Conf vacío";
        QTest::newRow("no member: the JSON body is never a configuration")
            << QByteArray("{\"detail\":\"ok\",\"local_ip\":\"192.168.77.10\"}") << "error:Conf vacío";
        // The number is above 2147483647, so a detour through a signed 32-bit integer would spoil
        // the digits expected here.
        QTest::newRow("numeric local_ip as text")
            << QByteArray("{\"conf\":" + jsonText("C1") + ",\"local_ip\":3232255242}")
            << "conf:C1|ip:3232255242";
        QTest::newRow("local_ip null")
            << QByteArray("{\"conf\":" + jsonText("C1") + ",\"local_ip\":null}") << "conf:C1|ip:none";
        // Trimming serves only to decide whether a value is blank; the value handed back keeps its
        // leading break and trailing spaces.
        QTest::newRow("untrimmed value kept")
            << QByteArray("{\"conf\":" + jsonText("\nC1  ") + "}") << "conf:\nC1  |ip:none";
        QTest::newRow("plain-text configuration") << kInvitedServiceConf << "conf:" + conf + "|ip:none";
        QTest::newRow("plain text that is not a configuration")
            << QByteArray("<html>maintenance</html>") << "error:Conf vacío";
        // Valid JSON, but not an object, so there is no member to read, and the text is not taken
        // as a plain configuration either.
        QTest::newRow("JSON list") << QByteArray("[\"conf\"]") << "error:Conf vacío";
        QTest::newRow("empty body") << QByteArray() << "error:Conf vacío";
        QTest::newRow("white space") << QByteArray(" \n\t ") << "error:Conf vacío";
    }
    void fetchConfMembers() {
        QFETCH(QByteArray, body);
        QFETCH(QString, outcome);
        // Every body goes out as application/json, the plain-text ones too, so the outcome has to
        // follow from the body itself.
        server->on("GET", "/api/quelta/invited/conf/", StubServer::Reply{200, body, "application/json"});
        QCOMPARE(outcomeOf(InvitedService::fetchConf()), outcome);
    }

    void fetchConfFailures_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("revoked") << 410 << true << "error:conf HTTP 410: {\"detail\":\"gone\"}";
        QTest::newRow("server error") << 500 << true << "error:conf HTTP 500: {\"detail\":\"gone\"}";
        // The scripted status is 200, so this error can only come from the missing session, not
        // from the answer.
        QTest::newRow("no session") << 200 << false << "error:Sin sesión";
    }
    void fetchConfFailures() {
        QFETCH(int, status);
        QFETCH(bool, signedIn);
        QFETCH(QString, outcome);
        // Removes the stored token that init() put there through signedInPlatform().
        if (!signedIn) tp->secrets->values.clear();
        server->on("GET", "/api/quelta/invited/conf/", StubServer::Reply{status, R"({"detail":"gone"})"});
        QCOMPARE(outcomeOf(InvitedService::fetchConf()), outcome);
    }

    // The device id and the locale are read again for the attempt after a
    // token refresh; the headers keep their order.
    void headersBuiltPerAttempt() {
        tp->secrets->values.insert(QStringLiteral("refresh_token"), QStringLiteral("r-1"));
        AppLocale::save(QStringLiteral("de"));
        // Runs once per request: tok-1 gets a 401, which leads to the refresh, and the repeated
        // request with tok-2 gets the configuration.
        server->on("GET", "/api/quelta/invited/conf/", [](const StubServer::Request &req) {
            if (req.headers.value("authorization") == "Bearer tok-1") {
                AppLocale::save(QStringLiteral("gl")); // changes between the two attempts
                return StubServer::Reply{401, R"({"detail":"expired"})"};
            }
            return StubServer::Reply{200, "{\"conf\":" + jsonText(kInvitedServiceConf) + "}"};
        });
        server->on("POST", "/api/token/refresh/", StubServer::Reply{200, R"({"access":"tok-2"})"});
        test::await(InvitedService::fetchConf());
        const auto reqs = server->requestsTo(QStringLiteral("/api/quelta/invited/conf/"));
        // Also guards the indexing below, since a failed QCOMPARE leaves the function.
        QCOMPARE(reqs.size(), 2);
        QCOMPARE(reqs[0].headers.value("accept-language"), QByteArray("de"));
        QCOMPARE(reqs[1].headers.value("accept-language"), QByteArray("gl"));
        QCOMPARE(reqs[1].headers.value("authorization"), QByteArray("Bearer tok-2"));
        QCOMPARE(reqs[1].headers.value("x-device-id"), DeviceIdService::getDeviceId().toUtf8());
        QCOMPARE(reqs[1].headers.value("content-type"), QByteArray("application/json"));
        const auto order = reqs[1].headerOrder;
        // indexOf() gives -1 for a missing name, which would pass as the smaller side; the
        // authorization value checked above rules that out.
        QVERIFY(order.indexOf("authorization") < order.indexOf("content-type"));
        QVERIFY(order.indexOf("content-type") < order.indexOf("x-device-id"));
        QVERIFY(order.indexOf("x-device-id") < order.indexOf("accept-language"));
    }

    void updateProfile_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("ok") << 200 << QByteArray("{}") << "ok";
        QTest::newRow("400 email_exists") << 400 << QByteArray(R"({"email":["email_exists"]})") << "exists";
        // Spelled without the final s. A 200 would otherwise count as success, so this row shows
        // the body is looked at before the status.
        QTest::newRow("200 that still says email_exist")
            << 200 << QByteArray(R"({"error":"email_exist"})") << "exists";
        // The body is not JSON: the words are found in the raw text, and they win over the 500.
        QTest::newRow("500 with the words anywhere") << 500 << QByteArray("x email_exists y") << "exists";
        QTest::newRow("400 other") << 400 << QByteArray(R"({"email":["invalid"]})")
                                   << "error:update profile HTTP 400";
        QTest::newRow("204") << 204 << QByteArray() << "ok";
    }
    void updateProfile() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, outcome);
        server->on("PATCH", "/api/auth/user/update/", StubServer::Reply{status, body});
        QString got;
        try {
            test::await(
                InvitedService::updateProfile(QStringLiteral(" a@b.c"), QStringLiteral("Ana"), QString()));
            got = QStringLiteral("ok");
        } catch (const EmailExistsException &) {
            // Stands before the AppException handler because handlers are tried in order, and a
            // general one placed first would also take any type derived from it.
            got = QStringLiteral("exists");
        } catch (const AppException &e) {
            got = QStringLiteral("error:") + e.message();
        }
        QCOMPARE(got, outcome);
        const auto req = server->requestsTo(QStringLiteral("/api/auth/user/update/")).first();
        // Compared byte for byte: the e-mail keeps its leading space, the empty last name is sent
        // as "" and not left out, and first_name comes first, whereas a QJsonObject would write
        // its keys sorted, with email ahead.
        QCOMPARE(req.body, QByteArray(R"({"first_name":"Ana","last_name":"","email":" a@b.c"})"));
    }

    void updateProfileWithoutSession() {
        tp->secrets->values.clear();
        QVERIFY_THROWS_EXCEPTION(AppException, test::await(InvitedService::updateProfile("a@b.c", "", "")));
        try {
            test::await(InvitedService::updateProfile("a@b.c", "", ""));
        } catch (const AppException &e) {
            // The word null stands where a status would be, as in "update profile HTTP 400",
            // because there is no answer to take one from.
            QCOMPARE(e.message(), QStringLiteral("update profile HTTP null"));
        }
    }

    void fetchProfile_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("object") << 200 << QByteArray(R"({"username":"invited"})") << "user:invited";
        QTest::newRow("list") << 200 << QByteArray("[1]") << "error:Respuesta inválida";
        QTest::newRow("404") << 404 << QByteArray("{}") << "error:profile HTTP 404";
        QTest::newRow("not json") << 200 << QByteArray("<html>") << "error:FormatException";
    }
    void fetchProfile() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, outcome);
        server->on("GET", "/api/auth/user/", StubServer::Reply{status, body});
        QString got;
        try {
            const QJsonObject p = test::await(InvitedService::fetchProfile());
            got = QStringLiteral("user:") + p.value(QLatin1String("username")).toString();
        } catch (const AppException &e) {
            got = QStringLiteral("error:") + e.message();
        }
        // Compares only the beginning, because the FormatException message may go on with details
        // of the parse error.
        QVERIFY2(got.startsWith(outcome), qPrintable(got));
    }

    // Each failure here, be it a bad status, an unreadable body or a time-out, must end as an
    // empty optional, shown as "none", and not as an exception.
    void publicIp_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<QString>("ip");
        QTest::newRow("ip") << 200 << QByteArray(R"({"ip":"203.0.113.2"})") << 0 << "203.0.113.2";
        QTest::newRow("no member") << 200 << QByteArray(R"({"addr":"x"})") << 0 << "none";
        QTest::newRow("null body") << 200 << QByteArray("null") << 0 << "none";
        QTest::newRow("not json") << 200 << QByteArray("203.0.113.2") << 0 << "none";
        QTest::newRow("503") << 503 << QByteArray(R"({"ip":"203.0.113.2"})") << 0 << "none";
        // The answer would be good, but it comes after 400 ms while publicIp() allows the request
        // 150 ms.
        QTest::newRow("slower than the bound")
            << 200 << QByteArray(R"({"ip":"203.0.113.2"})") << 400 << "none";
    }
    void publicIp() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, delayMs);
        QFETCH(QString, ip);
        Durations d;
        d.publicIpRequest = std::chrono::milliseconds(150);
        // Puts the shortened bound in force until the function returns, so the other tests keep
        // their own durations.
        ScopedDurations sd(d);
        server->on("GET", "/ip", StubServer::Reply{status, body, "application/json", delayMs});
        QCOMPARE(test::await(InvitedService::fetchPublicIp()).value_or(QStringLiteral("none")), ip);
        const auto req = server->requestsTo(QStringLiteral("/ip")).first();
        QCOMPARE(req.query, QStringLiteral("format=json"));
        // Not an identified call: no token, no device id.
        QVERIFY(!req.headers.contains("authorization"));
        QVERIFY(!req.headers.contains("x-device-id"));
    }
};

QTEST_MAIN(InvitedServiceTest)
#include "invited_service_test.moc"

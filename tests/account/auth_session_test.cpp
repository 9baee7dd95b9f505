// The account session against a scripted back end on loopback: sign-in,
// token renewal, the authenticated-request wrapper with its blocking 403s,
// sign-out, and the installation's device id.
#include "account/account_status_service.h"
#include "account/auth_service.h"
#include "account/email_gate.h"
#include "account/sign_out.h"
#include "auth_recording_navigator.h"
#include "core/durations.h"
#include "core/errors.h"
#include "support/await.h"
#include "support/device_id_service.h"
#include "support/fakes.h"
#include "support/silent_server.h"
#include "support/stub_server.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>

#include <vector>

using namespace std::chrono_literals;
using Reply = StubServer::Reply;

namespace {
// Marks a key that is missing altogether, which an empty text could not tell apart from a stored
// empty value.
const QString kAbsent = QStringLiteral("<absent>");

QString orAbsent(const std::optional<QString> &s) {
    return s.value_or(kAbsent);
}

// Answers the queued replies one after the other (the last one repeats).
StubServer::Handler sequence(QList<Reply> replies) {
    // The handler is kept as a copyable function object, so the queue sits behind a shared pointer
    // and copies use up the same list. With replies 401 and 200 the first request gets 401 and
    // later ones get 200. The list must not be empty, since first() needs an element.
    auto queue = std::make_shared<QList<Reply>>(std::move(replies));
    return [queue](const StubServer::Request &) {
        return queue->size() > 1 ? queue->takeFirst() : queue->first();
    };
}

// Keeps three states apart: true, false and not stored. The last becomes an invalid QVariant,
// which the data tables write as QVariant().
QVariant flag(const MemoryPreferencesStore &prefs, const QString &key) {
    const auto v = prefs.getBool(key);
    return v ? QVariant(*v) : QVariant();
}
} // namespace

class AuthSessionTest : public QObject {
    Q_OBJECT
private slots:
    // Runs before each row. Platform, server and sign-in state are new, but no tokens are stored,
    // so a test puts in the ones it needs.
    void init() {
        tp = std::make_unique<TestPlatform>();
        server = std::make_unique<StubServer>();
        tp->settings->apiBaseUrl = server->baseUrl();
        tp->system->platform = QStringLiteral("freebsd"); // whatever the platform says is sent
        EmailGate::resetForTests();
        SignOut::resetForTests();
        // The gate gets the address of a member, so the assignment on the next line empties the
        // record in place and the pointer stays good.
        EmailGate::setNavigator(&navigator);
        navigator = RecordingNavigator();
        tunnelDowns = 0;
        AuthService::disconnectTunnel = [this]() -> QCoro::Task<void> {
            ++tunnelDowns;
            co_return;
        };
    }
    void cleanup() {
        // The hook is static and its lambda holds this, so it is cleared before the test object
        // can go away.
        AuthService::disconnectTunnel = {};
        EmailGate::resetForTests();
        server.reset();
        tp.reset();
    }

    // --- sign-in -------------------------------------------------------------

    void loginSendsItsMembersInOrder() {
        server->on("POST", "/api/login/", Reply{200, R"({"token":"a1","refresh":"r1"})"});
        // The password has a quote, a blank and a letter outside ASCII, so the body check below
        // covers both JSON escaping and UTF-8.
        QVERIFY(test::await(AuthService::login("ana", "p\"w ñ")));
        // Asking for the id after the login gives the one that was sent, because it is created
        // once and then read from the preferences.
        const QString id = DeviceIdService::getDeviceId();
        const auto reqs = server->requestsTo("/api/login/");
        QCOMPARE(reqs.size(), 1);
        // Compared byte by byte, so the order of the members counts. QJsonObject sorts its keys
        // and would put device_id first, so a body written from one would fail here.
        QCOMPARE(reqs[0].body,
                 QByteArray("{\"username\":\"ana\",\"password\":\"p\\\"w \xc3\xb1\",\"device_id\":\"") +
                     id.toUtf8() + "\",\"platform\":\"freebsd\"}");
        QCOMPARE(reqs[0].headers.value("content-type"), QByteArray("application/json"));
        // Signing in needs no earlier token, so none may be attached.
        QVERIFY(!reqs[0].headers.contains("authorization"));
        QCOMPARE(tp->secrets->values.value("auth_token"), QStringLiteral("a1"));
        QCOMPARE(tp->secrets->values.value("refresh_token"), QStringLiteral("r1"));
        // Tokens are secrets: nothing of them in the preferences store.
        QVERIFY(!tp->prefs->contains("auth_token"));
        QVERIFY(!tp->prefs->contains("refresh_token"));
    }

    // A 400 with this code becomes an exception whose limit is optional. A whole number in range
    // is taken, also as text; other values leave the limit absent but still raise the exception.
    void deviceLimit_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("limit"); // -1 = absent
        QTest::newRow("integer") << QByteArray(R"({"code":"device_limit_reached","limit":3})") << 3;
        // The blank before the 5 is trimmed before the text is read as a number.
        QTest::newRow("text") << QByteArray(R"({"code":"device_limit_reached","limit":" 5"})") << 5;
        QTest::newRow("absent") << QByteArray(R"({"code":"device_limit_reached"})") << -1;
        QTest::newRow("null") << QByteArray(R"({"code":"device_limit_reached","limit":null})") << -1;
        QTest::newRow("unreadable text")
            << QByteArray(R"({"code":"device_limit_reached","limit":"many"})") << -1;
        // A fraction is not rounded to 2 or 3; it counts as unreadable.
        QTest::newRow("fraction") << QByteArray(R"({"code":"device_limit_reached","limit":2.5})") << -1;
        // 1e20 does not fit an int, so it has to be refused before the conversion, which would be
        // undefined behaviour in C++.
        QTest::newRow("out of range") << QByteArray(R"({"code":"device_limit_reached","limit":1e20})") << -1;
    }
    void deviceLimit() {
        QFETCH(QByteArray, body);
        QFETCH(int, limit);
        server->on("POST", "/api/login/", Reply{400, body});
        try {
            test::await(AuthService::login("ana", "pw"));
            // Reached only if login() returns normally; other exception types are not caught and
            // end the test as an error.
            QFAIL("no DeviceLimitException");
        } catch (const DeviceLimitException &e) {
            QCOMPARE(e.limit.value_or(-1), limit);
        }
        // A refused device must leave no token behind.
        QVERIFY(tp->secrets->values.isEmpty());
    }

    // The last two columns are what the secret store holds afterwards. A login counts only with
    // status 200, a JSON object and a non-empty token; otherwise nothing is written and the
    // earlier refresh token stays.
    void loginAnswers_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("expected");
        QTest::addColumn<QString>("auth");
        QTest::addColumn<QString>("refresh");
        QTest::newRow("wrong credentials")
            << 401 << QByteArray(R"({"detail":"bad"})") << false << kAbsent << "r-old";
        // A limit alone does not make it a device-limit error. Without the right code the 400 is
        // an ordinary refusal and login() returns false.
        QTest::newRow("400 other code")
            << 400 << QByteArray(R"({"code":"other","limit":2})") << false << kAbsent << "r-old";
        QTest::newRow("400 not JSON") << 400 << QByteArray("Bad Request") << false << kAbsent << "r-old";
        QTest::newRow("server error") << 500 << QByteArray() << false << kAbsent << "r-old";
        // The body would do, but only 200 is accepted, not the whole 2xx range.
        QTest::newRow("201 is not 200")
            << 201 << QByteArray(R"({"token":"a"})") << false << kAbsent << "r-old";
        QTest::newRow("html") << 200 << QByteArray("<html>proxy</html>") << false << kAbsent << "r-old";
        QTest::newRow("list") << 200 << QByteArray(R"(["token"])") << false << kAbsent << "r-old";
        // A refresh token without an access token must not be stored, or it would replace "r-old"
        // after a failed login.
        QTest::newRow("no token") << 200 << QByteArray(R"({"refresh":"r"})") << false << kAbsent << "r-old";
        QTest::newRow("empty token") << 200 << QByteArray(R"({"token":""})") << false << kAbsent << "r-old";
        QTest::newRow("null token") << 200 << QByteArray(R"({"token":null})") << false << kAbsent << "r-old";
        QTest::newRow("huge non-JSON")
            << 200 << QByteArray(2 * 1024 * 1024, '<') << false << kAbsent << "r-old";
        // A number is accepted as token and stored as its text, "12345".
        QTest::newRow("numeric token") << 200 << QByteArray(R"({"token":12345})") << true << "12345"
                                       << "r-old";
        // An empty refresh token counts as not sent. Storing it would throw away the one that can
        // still renew the session.
        QTest::newRow("empty refresh keeps the old one")
            << 200 << QByteArray(R"({"token":"a","refresh":""})") << true << "a"
            << "r-old";
        QTest::newRow("new refresh") << 200 << QByteArray(R"({"token":"a","refresh":"r-new"})") << true << "a"
                                     << "r-new";
    }
    void loginAnswers() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, expected);
        QFETCH(QString, auth);
        QFETCH(QString, refresh);
        // Only the refresh token is there beforehand, so a failed row shows both that no access
        // token was written and that "r-old" was left alone.
        tp->secrets->values.insert("refresh_token", "r-old");
        server->on("POST", "/api/login/", Reply{status, body});
        QCOMPARE(test::await(AuthService::login("ana", "pw")), expected);
        QCOMPARE(tp->secrets->values.value("auth_token", kAbsent), auth);
        QCOMPARE(tp->secrets->values.value("refresh_token", kAbsent), refresh);
    }

    // Plan and services are replaced only by a usable value, while the four flags are cleared
    // unless the answer gives a readable one. An invalid QVariant means that the key is gone.
    void loginStoresTheUser_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("plan");
        QTest::addColumn<QStringList>("services");
        QTest::addColumn<QVariant>("mustVerify");
        QTest::addColumn<QVariant>("verified");
        QTest::addColumn<QVariant>("active");
        QTest::addColumn<QVariant>("free");
        // Before each row: plan "quelta", services ["quelta"] and every flag stored.
        QTest::newRow("no user: tokens only, old plan stays, flags cleared")
            << QByteArray(R"({"token":"a"})") << "quelta" << QStringList{"quelta"} << QVariant() << QVariant()
            << QVariant() << QVariant();
        // The service 7 becomes "7", "yes" and " TRUE " read as true and 0 as false. "maybe" is
        // unreadable, so email_verified ends up absent, not false.
        QTest::newRow("user read leniently")
            << QByteArray(R"({"token":"a","user":{"plan":"Veldra","services":["veldra",7],"active":"yes",
                            "email_verified":"maybe","is_free_plan":0,"requires_email_verification":" TRUE "}})")
            << "Veldra" << QStringList{"veldra", "7"} << QVariant(true) << QVariant() << QVariant(true)
            << QVariant(false);
        // A null plan and a text in place of the list leave the old values. The flag given as
        // [true] is not unwrapped but counts as unreadable, so it is cleared.
        QTest::newRow("user of the wrong shapes")
            << QByteArray(R"({"token":"a","user":{"plan":null,"services":"veldra","active":[true]}})")
            << "quelta" << QStringList{"quelta"} << QVariant() << QVariant() << QVariant() << QVariant();
        QTest::newRow("user that is not an object")
            << QByteArray(R"({"token":"a","user":"veldra"})") << "quelta" << QStringList{"quelta"}
            << QVariant() << QVariant() << QVariant() << QVariant();
        // An empty list is a valid answer and replaces the old one, unlike the wrong type two rows
        // up.
        QTest::newRow("empty service list replaces")
            << QByteArray(R"({"token":"a","user":{"services":[]}})") << "quelta" << QStringList{}
            << QVariant() << QVariant() << QVariant() << QVariant();
    }
    void loginStoresTheUser() {
        QFETCH(QByteArray, body);
        QFETCH(QString, plan);
        QFETCH(QStringList, services);
        QFETCH(QVariant, mustVerify);
        QFETCH(QVariant, verified);
        QFETCH(QVariant, active);
        QFETCH(QVariant, free);
        auto &prefs = *tp->prefs;
        prefs.setString("user_plan", "quelta");
        prefs.setStringList("user_services", {"quelta"});
        // The flags start as true, so a login that merely left them alone would fail the rows that
        // expect them cleared.
        for (const char *k :
             {"requires_email_verification", "email_verified", "account_active", "is_free_plan"})
            prefs.setBool(k, true);
        server->on("POST", "/api/login/", Reply{200, body});
        QVERIFY(test::await(AuthService::login("ana", "pw")));
        QCOMPARE(orAbsent(AuthService::getUserPlan()), plan);
        QCOMPARE(AuthService::getUserServices(), services);
        QCOMPARE(flag(prefs, "requires_email_verification"), mustVerify);
        QCOMPARE(flag(prefs, "email_verified"), verified);
        QCOMPARE(flag(prefs, "account_active"), active);
        QCOMPARE(flag(prefs, "is_free_plan"), free);
    }

    // The server accepts the login in both rows. If either store refuses to write, the result must
    // still be false, since the session was not stored in full.
    void loginWithFailingStorageIsFalse_data() {
        QTest::addColumn<bool>("secretsFail");
        QTest::newRow("secret store refuses") << true;
        QTest::newRow("preferences refuse") << false;
    }
    void loginWithFailingStorageIsFalse() {
        QFETCH(bool, secretsFail);
        // Creates and stores the device id while writing still works, so that the failure under
        // test comes from storing the session and not from the id.
        DeviceIdService::getDeviceId();
        (secretsFail ? tp->secrets->failWrites : tp->prefs->failWrites) = true;
        server->on("POST", "/api/login/",
                   Reply{200, R"({"token":"a","user":{"plan":"veldra","active":true}})"});
        QCOMPARE(test::await(AuthService::login("ana", "pw")), false);
    }

    // A refusal by the back end is the result false; a request without any answer throws instead,
    // so the caller can tell wrong credentials from a missing connection.
    void loginNetworkFailuresReachTheCaller() {
        tp->settings->apiBaseUrl = QStringLiteral("http://127.0.0.1:%1").arg(closedPort());
        try {
            test::await(AuthService::login("ana", "pw"));
            QFAIL("no error");
        } catch (const AppException &e) {
            QVERIFY2(e.message().contains("Connection refused"), qPrintable(e.message()));
        }
        Durations d;
        // Only the login limit is shortened, so the message must come from this request running
        // into its own timeout.
        d.loginRequest = 150ms;
        ScopedDurations shrink(d);
        SilentServer silent;
        tp->settings->apiBaseUrl = silent.baseUrl();
        try {
            test::await(AuthService::login("ana", "pw"));
            QFAIL("no error");
        } catch (const AppException &e) {
            QVERIFY2(e.message().contains("timeout"), qPrintable(e.message()));
        }
    }

    // Reading is three-valued: true, false or absent. Absent lets the caller choose, for example
    // keeping a stored flag or using a default.
    void asBool_data() {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QVariant>("expected"); // invalid = absent
        QTest::newRow("true") << QJsonValue(true) << QVariant(true);
        QTest::newRow("false") << QJsonValue(false) << QVariant(false);
        QTest::newRow("0") << QJsonValue(0) << QVariant(false);
        // For numbers only zero is false, so -1 and 0.5 are both true and no rounding takes place.
        QTest::newRow("-1") << QJsonValue(-1) << QVariant(true);
        QTest::newRow("0.5") << QJsonValue(0.5) << QVariant(true);
        QTest::newRow("maybe") << QJsonValue("maybe") << QVariant();
        QTest::newRow("' YES '") << QJsonValue(" YES ") << QVariant(true);
        QTest::newRow("'No'") << QJsonValue("No") << QVariant(false);
        QTest::newRow("'1'") << QJsonValue("1") << QVariant(true);
        QTest::newRow("'0'") << QJsonValue("0") << QVariant(false);
        // Text is compared with a fixed set of words after trimming and ignoring case. "1" and "0"
        // belong to it and "2" does not, although numbers other than zero count as true.
        QTest::newRow("'2'") << QJsonValue("2") << QVariant();
        QTest::newRow("''") << QJsonValue("") << QVariant();
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << QVariant();
        // Undefined is what QJsonObject::value() returns for a missing key, so callers can pass a
        // lookup straight in.
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << QVariant();
        QTest::newRow("list") << QJsonValue(QJsonArray{true}) << QVariant();
        QTest::newRow("object") << QJsonValue(QJsonObject{{"v", true}}) << QVariant();
    }
    void asBool() {
        QFETCH(QJsonValue, value);
        QFETCH(QVariant, expected);
        const auto v = AccountStatusService::_asBool(value);
        // An absent result is turned into an invalid QVariant, so a mistaken false does not pass
        // for it.
        QCOMPARE(v ? QVariant(*v) : QVariant(), expected);
    }

    // --- renewal ---------------------------------------------------------------

    void refreshAnswers_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("expected");
        QTest::addColumn<QString>("auth");
        QTest::addColumn<QString>("refresh");
        QTest::newRow("token") << 200 << QByteArray(R"({"token":"n1"})") << true << "n1"
                               << "r0";
        // The new token may come as "access" as well as "token". A refresh token sent along
        // replaces the old one, which a rotating back end no longer accepts.
        QTest::newRow("access and rotated refresh")
            << 200 << QByteArray(R"({"access":"n2","refresh":"r2"})") << true << "n2"
            << "r2";
        QTest::newRow("token wins over access")
            << 200 << QByteArray(R"({"token":"n3","access":"x"})") << true << "n3"
            << "r0";
        // A null "token" counts as missing, so "access" is used.
        QTest::newRow("null token, access")
            << 200 << QByteArray(R"({"token":null,"access":"n4"})") << true << "n4"
            << "r0";
        QTest::newRow("empty refresh keeps the old one")
            << 200 << QByteArray(R"({"token":"n5","refresh":""})") << true << "n5"
            << "r0";
        // Without a new access token the answer has failed as a whole, and "r9" must not be
        // stored.
        QTest::newRow("neither token nor access") << 200 << QByteArray(R"({"refresh":"r9"})") << false << "a0"
                                                  << "r0";
        QTest::newRow("empty token") << 200 << QByteArray(R"({"token":""})") << false << "a0"
                                     << "r0";
        QTest::newRow("not JSON") << 200 << QByteArray("garbage") << false << "a0"
                                  << "r0";
        QTest::newRow("a list") << 200 << QByteArray(R"([{"token":"x"}])") << false << "a0"
                                << "r0";
        QTest::newRow("server error") << 500 << QByteArray(R"({"token":"x"})") << false << "a0"
                                      << "r0";
        // A 403 on renewal, even with a blocking code, is a plain failure: the tokens stay. Only a
        // 401 ends the session, as the next test shows.
        QTest::newRow("forbidden") << 403 << QByteArray(R"({"code":"account_suspended"})") << false << "a0"
                                   << "r0";
    }
    void refreshAnswers() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, expected);
        QFETCH(QString, auth);
        QFETCH(QString, refresh);
        // Both tokens are set at once and replace whatever the store held.
        tp->secrets->values = {{"auth_token", "a0"}, {"refresh_token", "r0"}};
        server->on("POST", "/api/token/refresh/", Reply{status, body});
        QCOMPARE(test::await(AuthService::refreshToken()), expected);
        QCOMPARE(tp->secrets->values.value("auth_token", kAbsent), auth);
        QCOMPARE(tp->secrets->values.value("refresh_token", kAbsent), refresh);
        const auto reqs = server->requestsTo("/api/token/refresh/");
        // One request only: a failed renewal is not repeated by itself.
        QCOMPARE(reqs.size(), 1);
        QCOMPARE(reqs[0].body, QByteArray("{\"refresh\":\"r0\",\"device_id\":\"") +
                                   DeviceIdService::getDeviceId().toUtf8() + "\"}");
        QCOMPARE(reqs[0].headers.value("content-type"), QByteArray("application/json"));
        // The refresh token travels in the body; the old access token must not go along.
        QVERIFY(!reqs[0].headers.contains("authorization"));
        // None of these failures is a refusal of the session, so the tunnel stays up.
        QCOMPARE(tunnelDowns, 0);
    }

    void refusedRefreshBringsTheTunnelDownAndLogsOut_data() {
        QTest::addColumn<bool>("hookFails");
        QTest::newRow("tunnel goes down") << false;
        QTest::newRow("tunnel error ignored") << true;
    }
    // A 401 from the refresh endpoint means that the session is over. The tunnel goes down, the
    // back end is told, the local session is cleared and the login page shows a notice.
    void refusedRefreshBringsTheTunnelDownAndLogsOut() {
        QFETCH(bool, hookFails);
        if (hookFails)
            AuthService::disconnectTunnel = [this]() -> QCoro::Task<void> {
                // Counted before the throw, so the count is 1 in both rows. The co_return after
                // the throw is not reached, but it makes the lambda a coroutine, so the exception
                // surfaces when the task is awaited and not at the call.
                ++tunnelDowns;
                throw AppException("PluginException(TIMEOUT)");
                co_return;
            };
        tp->secrets->values = {{"auth_token", "a0"}, {"refresh_token", "r0"}};
        // A trace of the session in the preferences, to see that the sign-out clears those as well
        // and not just the secrets.
        tp->prefs->setString("user_plan", "veldra");
        const QString id = DeviceIdService::getDeviceId();
        server->on("POST", "/api/token/refresh/", Reply{401, R"({"detail":"token_not_valid"})"});
        server->on("POST", "/api/logout/", Reply{200, "{}"});
        // The counter is static and may already have been raised by an earlier row, so only the
        // difference is checked.
        const int endedBefore = AuthService::sessionsEndedByBackEnd();
        QCOMPARE(test::await(AuthService::refreshToken()), false);
        QCOMPARE(tunnelDowns, 1);
        // Also holds in the row where the tunnel hook throws: an error there must not keep the
        // tokens alive.
        QVERIFY(tp->secrets->values.isEmpty());
        QCOMPARE(AuthService::getUserPlan(), std::nullopt);
        // The device id belongs to the installation and not to the session, so it stays.
        QCOMPARE(DeviceIdService::getDeviceId(), id);
        const auto out = server->requestsTo("/api/logout/");
        QCOMPARE(out.size(), 1);
        // The logout request still carries r0, so the token has to be read before the store is
        // cleared.
        QCOMPARE(out[0].body, QByteArray("{\"refresh\":\"r0\",\"device_id\":\"") + id.toUtf8() + "\"}");
        // Wherever the user is, the login page says that the session ended.
        QCOMPARE(navigator.shown, QStringList{QStringLiteral("login:") + SignOut::kSessionEndedNotice});
        QCOMPARE(AuthService::sessionsEndedByBackEnd(), endedBefore + 1);
    }

    // Calls that meet an expired token together share one renewal: the back
    // end rotates refresh tokens and refuses a spent one, which would end the
    // session.
    void simultaneous401sShareOneRefresh_data() {
        QTest::addColumn<int>("calls");
        QTest::newRow("two calls") << 2;
        QTest::newRow("five calls") << 5;
    }
    void simultaneous401sShareOneRefresh() {
        QFETCH(int, calls);
        tp->secrets->values = {{"auth_token", "a0"}, {"refresh_token", "r0"}};
        // Accepts only the renewed token, so each call gets a 401 first and succeeds only if it is
        // repeated with a1.
        server->on("GET", "/api/thing/", [](const StubServer::Request &r) {
            return r.headers.value("authorization") == "Bearer a1" ? Reply{200, "{}"} : Reply{401, "{}"};
        });
        // A rotating back end: r0 is good once; the answer takes a moment.
        auto spent = std::make_shared<bool>(false);
        // A body without r0 is refused before the exchange runs, so it does not spend the token.
        // The first request with r0 finds false, sets true and gets a1; a second one finds true
        // and gets the 401 that would end the session.
        server->on("POST", "/api/token/refresh/", [spent](const StubServer::Request &r) {
            if (!r.body.contains("\"r0\"") || std::exchange(*spent, true))
                return Reply{401, R"({"detail":"token_not_valid"})"};
            // The delay keeps the renewal open while the other calls get their 401s, so they have
            // to join it and cannot simply find a1 already stored.
            return Reply{200, R"({"token":"a1","refresh":"r1"})", "application/json", 50};
        });
        server->on("POST", "/api/logout/", Reply{200, "{}"});
        // The tasks start as they are created, so all the requests are under way before the first
        // one is awaited.
        std::vector<QCoro::Task<std::optional<HttpResponse>>> running;
        for (int i = 0; i < calls; ++i)
            running.push_back(AuthService::authenticatedRequest(thing()));
        // Each task is moved out because a Task cannot be copied. Every caller must get its own
        // 200, not only the one that started the renewal.
        for (auto &task : running) {
            const auto res = test::await(std::move(task));
            QVERIFY(res);
            QCOMPARE(res->status, 200);
        }
        // Two or five calls, still one request. A second would have met the spent r0 and logged
        // the user out.
        QCOMPARE(server->requestsTo("/api/token/refresh/").size(), 1);
        QCOMPARE(tp->secrets->values.value("auth_token"), QStringLiteral("a1"));
        QCOMPARE(tp->secrets->values.value("refresh_token"), QStringLiteral("r1"));
        QCOMPARE(tunnelDowns, 0);
        QVERIFY(navigator.shown.isEmpty());
    }

    // No answer says nothing about the refresh token, so neither a refused connection nor a
    // timeout may end the session.
    void refreshWithoutNetworkKeepsTheSession() {
        tp->secrets->values = {{"auth_token", "a0"}, {"refresh_token", "r0"}};
        tp->settings->apiBaseUrl = QStringLiteral("http://127.0.0.1:%1").arg(closedPort());
        QCOMPARE(test::await(AuthService::refreshToken()), false);
        Durations d;
        // Shortens only the renewal's limit, so the silent server leads to a quick timeout.
        d.refreshRequest = 150ms;
        ScopedDurations shrink(d);
        SilentServer silent;
        tp->settings->apiBaseUrl = silent.baseUrl();
        QCOMPARE(test::await(AuthService::refreshToken()), false);
        // Checked after both failures: the tokens are still there for a later attempt.
        QCOMPARE(tp->secrets->values.value("auth_token"), QStringLiteral("a0"));
        QCOMPARE(tp->secrets->values.value("refresh_token"), QStringLiteral("r0"));
        QCOMPARE(tunnelDowns, 0);
    }

    void refreshWithoutRefreshTokenAsksNobody() {
        // An empty refresh token counts as none.
        tp->secrets->values = {{"auth_token", "a0"}, {"refresh_token", ""}};
        QCOMPARE(test::await(AuthService::refreshToken()), false);
        // Looks at the requests to all paths, so a logout call would be noticed too.
        QVERIFY(server->requests.isEmpty());
    }

    // --- the wrapper -----------------------------------------------------------

    void wrapper_data() {
        QTest::addColumn<QString>("storedAuth"); // empty = none
        QTest::addColumn<QString>("storedRefresh");
        QTest::addColumn<QList<int>>("answers"); // statuses of the wrapped call, in order
        QTest::addColumn<int>("refreshStatus");  // answer of the refresh endpoint
        QTest::addColumn<int>("expected");       // -1 = absent
        QTest::addColumn<QStringList>("tokensSent");
        QTest::addColumn<int>("refreshes");
        QTest::newRow("200 at once") << "a0"
                                     << "r0" << QList<int>{200} << 200 << 200 << QStringList{"a0"} << 0;
        QTest::newRow("401, refresh, repeat")
            << "a0"
            << "r0" << QList<int>{401, 200} << 200 << 200 << QStringList{"a0", "a1"} << 1;
        // The repeat also gets a 401. It is handed back with no second renewal, which keeps the
        // wrapper from looping.
        QTest::newRow("second 401 is handed back")
            << "a0"
            << "r0" << QList<int>{401, 401} << 200 << 401 << QStringList{"a0", "a1"} << 1;
        // Without a new token there is nothing to repeat with: the call was sent once with a0, and
        // the caller gets no answer instead of the 401.
        QTest::newRow("refresh fails: absent")
            << "a0"
            << "r0" << QList<int>{401} << 500 << -1 << QStringList{"a0"} << 1;
        // With only a refresh token the renewal comes first, so the server sees a1 and no attempt
        // without a token.
        QTest::newRow("no access token: renewed first")
            << ""
            << "r0" << QList<int>{200} << 200 << 200 << QStringList{"a1"} << 1;
        // Neither token is stored, so nothing is sent at all, neither the call nor a renewal.
        QTest::newRow("no session at all") << ""
                                           << "" << QList<int>{200} << 200 << -1 << QStringList{} << 0;
        // A 403 is about rights and not about an expired token, so a renewal would not help.
        QTest::newRow("403 is not renewed")
            << "a0"
            << "r0" << QList<int>{403} << 200 << 403 << QStringList{"a0"} << 0;
        QTest::newRow("500 is handed back")
            << "a0"
            << "r0" << QList<int>{500} << 200 << 500 << QStringList{"a0"} << 0;
    }
    void wrapper() {
        QFETCH(QString, storedAuth);
        QFETCH(QString, storedRefresh);
        QFETCH(QList<int>, answers);
        QFETCH(int, refreshStatus);
        QFETCH(int, expected);
        QFETCH(QStringList, tokensSent);
        QFETCH(int, refreshes);
        // An empty column means that the key is not stored, which is different from storing an
        // empty token.
        if (!storedAuth.isEmpty()) tp->secrets->values.insert("auth_token", storedAuth);
        if (!storedRefresh.isEmpty()) tp->secrets->values.insert("refresh_token", storedRefresh);
        QList<Reply> replies;
        // The plain body and content type make sure that the status alone decides about the
        // renewal.
        for (int s : answers) // a 401 whose body says nothing about tokens still renews
            replies.append(Reply{s, s == 401 ? QByteArray("Unauthorized") : QByteArray("{}"), "text/plain"});
        // The replies are used in order and the last one repeats, so the row "401, 200" first
        // refuses a0 and then accepts the repeat.
        server->on("GET", "/api/thing/", sequence(replies));
        // Registered in every row, also where no renewal is expected, so an unwanted one would
        // succeed and show up in the counts below.
        server->on("POST", "/api/token/refresh/", Reply{refreshStatus, R"({"token":"a1"})"});

        const auto res = test::await(AuthService::authenticatedRequest(thing()));
        QCOMPARE(res ? res->status : -1, expected);
        QStringList sent;
        // Collects the bare tokens in order of arrival, so one comparison covers how often the
        // call was sent and with which token.
        for (const auto &r : server->requestsTo("/api/thing/"))
            sent.append(QString::fromUtf8(r.headers.value("authorization")).remove("Bearer "));
        QCOMPARE(sent, tokensSent);
        QCOMPARE(int(server->requestsTo("/api/token/refresh/").size()), refreshes);
    }

    // An absent result is kept for a missing session. A network error in the wrapped call itself
    // must reach the caller as the exception it was.
    void wrapperLetsErrorsOfTheCallThrough() {
        tp->secrets->values.insert("auth_token", "a0");
        const QString url = QStringLiteral("http://127.0.0.1:%1/api/thing/").arg(closedPort());
        try {
            test::await(AuthService::authenticatedRequest(
                [url](QString token) { return Http::get(QUrl(url), bearer(token), 3000ms); }));
            QFAIL("no error");
        } catch (const AppException &e) {
            QVERIFY2(e.message().contains("Connection refused"), qPrintable(e.message()));
        }
    }

    // Looks at which answers open a page. The status must be 403 and the body a JSON object whose
    // "code" is a known text; the match ignores case.
    void blocking403_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<bool>("requiresVerification");
        QTest::newRow("Account_Suspended any case") << 403 << QByteArray(R"({"code":"Account_Suspended"})")
                                                    << QStringList{"blocked:suspended"} << false;
        // The one code that also sets the stored flag, so the need for verification is still known
        // after the page has gone.
        QTest::newRow("email_not_verified")
            << 403 << QByteArray(R"({"code":"email_not_verified"})") << QStringList{"email"} << true;
        // An inactive subscription leads to the payment-pending page; the server's code and the
        // page's name differ.
        QTest::newRow("SUBSCRIPTION_INACTIVE") << 403 << QByteArray(R"({"code":"SUBSCRIPTION_INACTIVE"})")
                                               << QStringList{"blocked:paymentPending"} << false;
        QTest::newRow("other code") << 403 << QByteArray(R"({"code":"upgrade_required"})") << QStringList{}
                                    << false;
        // The known word is there but under "detail". Only "code" is read.
        QTest::newRow("no code") << 403 << QByteArray(R"({"detail":"account_suspended"})") << QStringList{}
                                 << false;
        QTest::newRow("code in a list")
            << 403 << QByteArray(R"({"code":["account_suspended"]})") << QStringList{} << false;
        QTest::newRow("not JSON") << 403 << QByteArray("account_suspended") << QStringList{} << false;
        QTest::newRow("JSON list") << 403 << QByteArray(R"(["account_suspended"])") << QStringList{} << false;
        // The body has the right code, but an answer other than 403 must not block the user.
        QTest::newRow("200 with a blocking code")
            << 200 << QByteArray(R"({"code":"account_suspended"})") << QStringList{} << false;
    }
    void blocking403() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QStringList, shown);
        QFETCH(bool, requiresVerification);
        tp->secrets->values.insert("auth_token", "a0");
        server->on("GET", "/api/thing/", Reply{status, body});
        const auto res = test::await(AuthService::authenticatedRequest(thing()));
        // A blocking answer is still an answer: the optional is empty only when there is no
        // session.
        QVERIFY(res);
        QCOMPARE(res->status, status); // the caller still gets the answer
        QCOMPARE(res->body, body);
        QCOMPARE(navigator.shown, shown);
        QCOMPARE(AuthService::requiresEmailVerification(), requiresVerification);
    }

    // --- sign-out and session ----------------------------------------------------

    void logoutClearsExactlyTheSession_data() {
        QTest::addColumn<QString>("backEnd");
        QTest::newRow("answers") << "ok";
        QTest::newRow("fails") << "500";
        QTest::newRow("is down") << "down";
    }
    void logoutClearsExactlyTheSession() {
        QFETCH(QString, backEnd);
        if (backEnd == "down")
            tp->settings->apiBaseUrl = QStringLiteral("http://127.0.0.1:%1").arg(closedPort());
        // Also registered in the "down" row, where the settings point to the closed port and the
        // stub is not reached.
        server->on("POST", "/api/logout/", Reply{backEnd == "ok" ? 200 : 500, "{}"});
        // "other_secret" does not belong to the session. It shows that the tokens are removed by
        // name and the store is not wiped.
        tp->secrets->values = {{"auth_token", "a0"}, {"refresh_token", "r0"}, {"other_secret", "keep"}};
        auto &prefs = *tp->prefs;
        const QString id = DeviceIdService::getDeviceId();
        prefs.setString("user_plan", "quelta");
        prefs.setStringList("user_services", {"quelta"});
        for (const char *k :
             {"requires_email_verification", "email_verified", "account_active", "is_free_plan"})
            prefs.setBool(k, true);
        // A setting of the user and not of the account, so it has to survive.
        prefs.setString("app_locale_code", "de");

        test::await(AuthService::logout());

        QCOMPARE(tp->secrets->values, (QHash<QString, QString>{{"other_secret", "keep"}}));
        // The complete list of remaining keys is compared, so a session value left behind fails
        // just like a setting removed by mistake. It is sorted because the order of the store's
        // keys does not matter.
        QStringList left = prefs.values.keys();
        left.sort();
        // is_free_plan outlives a sign-out, although a new login clears it. no_stored_tokens is
        // written by the sign-out itself, so the next start need not open the keyring.
        QCOMPARE(left,
                 (QStringList{"app_locale_code", "is_free_plan", "no_stored_tokens", "veldra_device_id_v1"}));
        QCOMPARE(DeviceIdService::getDeviceId(), id);
        // With the back end down no request arrives, so its body can be checked only in the other
        // two rows.
        if (backEnd != "down") {
            const auto out = server->requestsTo("/api/logout/");
            QCOMPARE(out.size(), 1);
            QCOMPARE(out[0].body, QByteArray("{\"refresh\":\"r0\",\"device_id\":\"") + id.toUtf8() + "\"}");
            QCOMPARE(out[0].headers.value("content-type"), QByteArray("application/json"));
            QVERIFY(!out[0].headers.contains("authorization"));
        }
    }

    // The logout request exists to hand in the refresh token. Without one there is nothing to
    // send, but the access token is still removed.
    void logoutWithoutRefreshTokenAsksNobody() {
        tp->secrets->values = {{"auth_token", "a0"}};
        test::await(AuthService::logout());
        QVERIFY(server->requests.isEmpty());
        QVERIFY(tp->secrets->values.isEmpty());
    }

    // A stored access token is enough and is not checked with the back end. With only a refresh
    // token a renewal is needed, which cannot succeed without network.
    void ensureSession_data() {
        QTest::addColumn<QString>("auth");
        QTest::addColumn<QString>("refresh");
        QTest::addColumn<bool>("expected");
        QTest::newRow("stored token, no network") << "a0"
                                                  << "r0" << true;
        QTest::newRow("refresh only, no network") << ""
                                                  << "r0" << false;
        QTest::newRow("nothing") << ""
                                 << "" << false;
    }
    void ensureSession() {
        QFETCH(QString, auth);
        QFETCH(QString, refresh);
        QFETCH(bool, expected);
        // The port is closed in every row, so a session can come only from what is stored.
        tp->settings->apiBaseUrl = QStringLiteral("http://127.0.0.1:%1").arg(closedPort());
        if (!auth.isEmpty()) tp->secrets->values.insert("auth_token", auth);
        if (!refresh.isEmpty()) tp->secrets->values.insert("refresh_token", refresh);
        QCOMPARE(test::await(AuthService::ensureSession()), expected);
        // A failed renewal must leave the refresh token alone, so that a start with network can
        // use it.
        QCOMPARE(tp->secrets->values.value("refresh_token", kAbsent), refresh.isEmpty() ? kAbsent : refresh);
    }

    // The keyring (its library and the D-Bus machinery behind it) is opened
    // at start only while a token of ours may be in it.
    void keyringIsAskedOnlyWhileATokenMayBeStored_data() {
        // Names the steps taken before the start under test; the test body turns each name into
        // calls.
        QTest::addColumn<QString>("history");
        QTest::addColumn<bool>("keyringAsked");
        QTest::addColumn<bool>("signedIn");
        // Tokens without a mark must be found, so a missing mark means that the keyring has to be
        // asked.
        QTest::newRow("tokens of a version that kept no mark") << "older version" << true << true;
        QTest::newRow("an earlier start found none") << "found none" << false << false;
        QTest::newRow("signed out") << "sign in, sign out" << false << false;
        QTest::newRow("signed in again") << "sign in, sign out, sign in" << true << true;
        // The first start leaves the mark, so the sign-in has to remove it again, or the token
        // stored later would not be found.
        QTest::newRow("signed in and renewed") << "found none, sign in, renew" << true << true;
        QTest::newRow("sign-out the keyring refused") << "refused sign-out" << false << false;
        QTest::newRow("keyring failed, then back") << "keyring failed" << true << true;
        // A profile with no preferences on disk never signed in: the login
        // page of a first start does without the keyring.
        QTest::newRow("first start of a profile") << "fresh profile" << false << false;
        QTest::newRow("fresh profile, signed in") << "fresh profile, sign in" << true << true;
        QTest::newRow("fresh profile, signed in before any read")
            << "fresh profile, sign in first" << true << true;
    }
    void keyringIsAskedOnlyWhileATokenMayBeStored() {
        QFETCH(QString, history);
        QFETCH(bool, keyringAsked);
        QFETCH(bool, signedIn);
        server->on("POST", "/api/login/", Reply{200, R"({"token":"a1","refresh":"r1"})"});
        server->on("POST", "/api/logout/", Reply{200, "{}"});
        server->on("POST", "/api/token/refresh/", Reply{200, R"({"token":"a2","refresh":"r2"})"});
        // QVERIFY returns only from the lambda. A failed sign-in is recorded, but the steps after
        // it still run.
        const auto signIn = [] { QVERIFY(test::await(AuthService::login("ana", "pw"))); };
        const auto signOut = [] { test::await(AuthService::logout()); };
        if (history == "older version") {
            tp->secrets->values = {{"auth_token", "a0"}, {"refresh_token", "r0"}};
        } else if (history == "found none") {
            // A start that finds nothing leaves the no_stored_tokens mark, which is the history
            // this row needs.
            QVERIFY(!test::await(AuthService::ensureSession()));
        } else if (history == "sign in, sign out") {
            signIn();
            signOut();
        } else if (history == "sign in, sign out, sign in") {
            signIn();
            signOut();
            signIn();
        } else if (history == "found none, sign in, renew") {
            QVERIFY(!test::await(AuthService::ensureSession()));
            signIn();
            QVERIFY(test::await(AuthService::refreshToken()));
        } else if (history == "refused sign-out") {
            signIn();
            tp->secrets->failRemoves = true;
            signOut();
        } else if (history == "fresh profile") {
            // Nothing else happens here: the start under test is the first one, and it must get by
            // without reading the secrets.
            tp->prefs->fresh = true;
        } else if (history == "fresh profile, sign in") {
            tp->prefs->fresh = true;
            // The profile is read once before the sign-in, so that "nothing stored" has already
            // been concluded and must be given up when a token arrives.
            QVERIFY(!test::await(AuthService::ensureSession()));
            signIn();
            // The token must be readable in the same run and not only after the next start.
            QVERIFY(test::await(AuthService::getToken()).has_value());
        } else if (history == "fresh profile, sign in first") {
            tp->prefs->fresh = true;
            // Here the sign-in comes before any read, so the conclusion drawn from a fresh profile
            // must not hide the token just written.
            signIn();
            QVERIFY(test::await(AuthService::getToken()).has_value());
        } else if (history == "keyring failed") {
            // An empty answer of a keyring that failed says nothing: the next
            // start, with the keyring back, finds the session.
            struct FallenBack : MemorySecretStore {
                bool usingMemoryFallback() const override { return true; }
            };
            // Keeps the working store with its tokens alive while another one is installed, so it
            // can be put back unchanged.
            auto healthy = tp->secrets;
            healthy->values = {{"auth_token", "a0"}, {"refresh_token", "r0"}};
            tp->secrets = std::make_shared<FallenBack>();
            tp->install();
            // The fallback store is empty, so there is no session. Since it reports a fallback,
            // the result must not leave the mark, or the tokens in the healthy store would be lost
            // to the next start.
            QVERIFY(!test::await(AuthService::ensureSession()));
            tp->secrets = healthy;
            tp->install();
        }

        // The next start.
        tp->secrets->reads = 0;
        // With no network a renewal cannot supply the session, so the outcome depends on what was
        // stored.
        tp->settings->apiBaseUrl = QStringLiteral("http://127.0.0.1:%1").arg(closedPort());
        QCOMPARE(test::await(AuthService::ensureSession()), signedIn);
        // Checks for at least one read and not for an exact number, since how many are needed does
        // not matter here.
        QCOMPARE(tp->secrets->reads > 0, keyringAsked);
        // Never marked while a token is in the keyring.
        if (!tp->secrets->values.isEmpty()) QCOMPARE(flag(*tp->prefs, "no_stored_tokens"), QVariant());
    }

    // Missing, empty and wrongly typed values all read as absent, an empty list or false, without
    // an exception.
    void storedValuesReadSafely() {
        auto &prefs = *tp->prefs;
        QCOMPARE(AuthService::getUserPlan(), std::nullopt);
        QCOMPARE(AuthService::getUserServices(), QStringList());
        QCOMPARE(AuthService::requiresEmailVerification(), false);
        prefs.setString("user_plan", "");
        prefs.setString("user_services", "veldra"); // wrong type
        // Text in place of a stored boolean is not interpreted, unlike "true" in an answer of the
        // back end.
        prefs.setString("requires_email_verification", "true");
        QCOMPARE(AuthService::getUserPlan(), std::nullopt);
        QCOMPARE(AuthService::getUserServices(), QStringList());
        QCOMPARE(AuthService::requiresEmailVerification(), false);
        // An empty token counts as none; otherwise it would be sent as a bearer header with
        // nothing in it.
        tp->secrets->values.insert("auth_token", "");
        QCOMPARE(test::await(AuthService::getToken()), std::nullopt);
    }

    void deviceIdIsAStableV4Uuid() {
        tp->prefs->setString("veldra_device_id_v1", ""); // empty counts as absent
        const QString id = DeviceIdService::getDeviceId();
        // A version 4 UUID in lower case: the third group starts with the version digit 4 and the
        // fourth with 8, 9, a or b, which encodes the variant.
        static const QRegularExpression v4(
            QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
        QCOMPARE(id.size(), 36);
        QVERIFY2(v4.match(id).hasMatch(), qPrintable(id));
        // The second call must return the stored id and not make a new one.
        QCOMPARE(DeviceIdService::getDeviceId(), id);
        QCOMPARE(tp->prefs->getString("veldra_device_id_v1"), std::optional<QString>(id));
        // Another installation gets another id.
        TestPlatform other;
        // The second platform takes over with its own empty preferences, so an id held in memory
        // from the first would show up here as equal.
        QVERIFY(DeviceIdService::getDeviceId() != id);
    }

    // --- resend verification and portal token -----------------------------------

    void resendVerification_data() {
        QTest::addColumn<int>("status"); // 0 = no session
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        QTest::newRow("back end's word")
            << 200 << QByteArray(R"({"status":"already_verified"})") << "already_verified";
        // A 429 is an error, but its word tells the user more than "error" would.
        QTest::newRow("word on an error status")
            << 429 << QByteArray(R"({"status":"too_many"})") << "too_many";
        QTest::newRow("2xx without word") << 200 << QByteArray("{}") << "sent";
        QTest::newRow("204 empty") << 204 << QByteArray() << "sent";
        // An empty word counts as none, so the status decides.
        QTest::newRow("empty word") << 200 << QByteArray(R"({"status":""})") << "sent";
        // A number is taken as its text, the same lenient reading as for the login token.
        QTest::newRow("numeric word") << 200 << QByteArray(R"({"status":5})") << "5";
        QTest::newRow("error without word") << 500 << QByteArray("oops") << "error";
        QTest::newRow("no session") << 0 << QByteArray() << "fail";
    }
    void resendVerification() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        // Without a stored token the request is not sent, so the registered reply with status 0 is
        // not used.
        if (status != 0) tp->secrets->values.insert("auth_token", "a0");
        server->on("POST", "/api/resend-verification/", Reply{status, body});
        QCOMPARE(test::await(AuthService::resendVerification()), expected);
        if (status != 0) {
            const auto r = server->requestsTo("/api/resend-verification/").value(0);
            QCOMPARE(r.headers.value("authorization"), QByteArray("Bearer a0"));
            QCOMPARE(r.headers.value("content-type"), QByteArray("application/json"));
        }
    }

    // Unlike login(), these two do not let a network error through: one turns it into "fail", the
    // other into an absent token.
    void resendVerificationWithoutNetworkFails() {
        tp->secrets->values.insert("auth_token", "a0");
        tp->settings->apiBaseUrl = QStringLiteral("http://127.0.0.1:%1").arg(closedPort());
        QCOMPARE(test::await(AuthService::resendVerification()), QStringLiteral("fail"));
        QCOMPARE(test::await(AuthService::generatePortalToken()), std::nullopt);
    }

    // Stricter than the resend call above: only a 200 with a JSON object that holds a token
    // counts, and other answers give an absent token without saying why.
    void portalToken_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        QTest::newRow("token") << 200 << QByteArray(R"({"token":"p1"})") << "p1";
        QTest::newRow("no token") << 200 << QByteArray(R"({"detail":"x"})") << kAbsent;
        // The token is there, but 201 is not accepted, just as for a login.
        QTest::newRow("201") << 201 << QByteArray(R"({"token":"p1"})") << kAbsent;
        QTest::newRow("not JSON") << 200 << QByteArray("p1") << kAbsent;
        QTest::newRow("list") << 200 << QByteArray(R"(["p1"])") << kAbsent;
        QTest::newRow("403") << 403 << QByteArray(R"({"code":"x"})") << kAbsent;
    }
    void portalToken() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        tp->secrets->values.insert("auth_token", "a0");
        server->on("POST", "/api/generate-portal-token/", Reply{status, body});
        // kAbsent stands for the empty optional, so each row can hold a plain text as its expected
        // value.
        QCOMPARE(orAbsent(test::await(AuthService::generatePortalToken())), expected);
    }

private:
    // Static, so the lambdas that use it need not hold the test object.
    static HttpHeaders bearer(const QString &token) {
        HttpHeaders h;
        h.add("Authorization", "Bearer " + token.toUtf8());
        return h;
    }
    // The token is a parameter and not captured, so the wrapper can run the same function again
    // with a renewed one. The URL is copied and comes from the stub itself, so changing the base
    // URL in the settings does not redirect this call.
    AuthService::Send thing() const {
        const QUrl url(server->baseUrl() + "/api/thing/");
        return [url](QString token) { return Http::get(url, bearer(token), 3000ms); };
    }

    std::unique_ptr<TestPlatform> tp;
    std::unique_ptr<StubServer> server;
    // A member and not a local, because init() hands its address to the gate for every test.
    RecordingNavigator navigator;
    // How often the tunnel hook was called in the current row; init() sets it back to 0.
    int tunnelDowns = 0;
};

// The gate's pages are only recorded, so the tests run on an event loop without a display.
QTEST_GUILESS_MAIN(AuthSessionTest)
#include "auth_session_test.moc"

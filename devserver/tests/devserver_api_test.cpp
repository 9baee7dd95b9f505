// Every endpoint of the development back end through real HTTP: happy paths,
// refusals and bad input.
#include "harness/devserver_process.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

namespace {
using Headers = QList<QPair<QByteArray, QByteArray>>;

// The seeded accounts follow this pattern: "veldra" signs in with "veldra-pass".
QString password(const QString &user) {
    return user + QStringLiteral("-pass");
}

// The members of a WireGuard configuration text, by "Section.Key".
QHash<QString, QString> parseConf(const QString &text) {
    QHash<QString, QString> out;
    QString section;
    for (const auto &raw : text.split(QLatin1Char('\n'))) {
        // Trimming also removes the carriage return of a CRLF line end, which would otherwise stay
        // in the value.
        const QString line = raw.trimmed();
        // A section line sets the prefix for the keys after it, so "PublicKey = x" below "[Peer]"
        // is stored as "Peer.PublicKey". Blank lines match neither branch. A repeated key in the
        // same section would overwrite the earlier one.
        if (line.startsWith(QLatin1Char('[')))
            section = line.mid(1, line.size() - 2);
        else if (line.contains(QLatin1Char('=')))
            out.insert(section + QLatin1Char('.') + line.section(QLatin1Char('='), 0, 0).trimmed(),
                       line.section(QLatin1Char('='), 1).trimmed());
    }
    return out;
}
} // namespace

// Drives one server process, shared by all tests, through its HTTP interface and its control
// paths. State is put back to the seed before each test, so tests may change accounts freely and
// do not depend on their order. The one-minute lifetimes keep tokens and cool-downs from running
// out in the middle of an ordinary test; tests about expiry shorten them through the control
// settings, and the next reset restores them.
class DevserverApiTest : public QObject {
    Q_OBJECT

    DevServerProcess server{
        QJsonObject{{QStringLiteral("access_token_ttl_s"), 60}, {QStringLiteral("resend_cooldown_s"), 60}}};

    // Signs in and returns just the access token. QVERIFY cannot be used here because it returns
    // without a value on failure, so a failed sign-in stops the whole run with qFatal.
    QString tokenOf(const QString &user) {
        const auto s = server.login(user, password(user));
        if (s.access.isEmpty()) qFatal("cannot sign in as %s", qPrintable(user));
        return s.access;
    }

private slots:
    // Runs once before the tests. If the server does not start, Qt Test skips them all, and the
    // harness's error text says why.
    void initTestCase() {
        QString error;
        QVERIFY2(server.start(&error), qPrintable(error));
    }
    // Runs before each test and before each data row. The reset also drops tokens, so a token
    // never carries over from one row to the next, and every test has to sign in for itself.
    void init() { QCOMPARE(server.control("POST", QStringLiteral("reset")).status, 200); }

    // ---- session -------------------------------------------------------------------------------
    void loginAnswersTokensAndUser_data() {
        // The rows cover how plan, services and account flags combine. "user" is the seeded login
        // name, and the other columns are what the answer's user object must show.
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("plan");
        QTest::addColumn<QStringList>("services");
        QTest::addColumn<bool>("verified");
        QTest::addColumn<bool>("active");
        QTest::addColumn<bool>("free");
        QTest::newRow("veldra") << "veldra"
                                << "veldra" << QStringList{"Veldra"} << true << true << false;
        // Same plan and services as the row above; the free-plan flag alone tells the two apart.
        QTest::newRow("veldra free") << "veldra-free"
                                     << "veldra" << QStringList{"Veldra"} << true << true << true;
        QTest::newRow("quelta") << "quelta"
                                << "quelta" << QStringList{"Quelta", "Veldra"} << true << true << false;
        QTest::newRow("invited") << "invited"
                                 << "invited" << QStringList{"Invited"} << true << true << false;
        QTest::newRow("zorvik") << "zorvik"
                                << "zorvik" << QStringList{"Zorvik"} << true << true << false;
        // A plan name without services must pass through as it is, with an empty list, rather than
        // fail the sign-in.
        QTest::newRow("unknown plan") << "premium"
                                      << "premium" << QStringList{} << true << true << false;
        // Sign-in succeeds for an account with an unverified e-mail; the flag tells the client to
        // ask for verification.
        QTest::newRow("unverified") << "unverified"
                                    << "veldra" << QStringList{"Veldra"} << false << true << false;
        // An unpaid account can sign in as well. It has to, since the billing page that would
        // settle the payment needs a token.
        QTest::newRow("payment pending") << "payment"
                                         << "veldra" << QStringList{"Veldra"} << true << false << false;
    }
    void loginAnswersTokensAndUser() {
        QFETCH(QString, user);
        QFETCH(QString, plan);
        QFETCH(QStringList, services);
        QFETCH(bool, verified);
        QFETCH(bool, active);
        QFETCH(bool, free);
        const auto s = server.login(user, password(user));
        QVERIFY(!s.access.isEmpty());
        QVERIFY(!s.refresh.isEmpty());
        // The two tokens are drawn separately and have different uses, so they must not be the
        // same text.
        QVERIFY(s.access != s.refresh);
        QCOMPARE(s.user.value("plan").toString(), plan);
        QStringList got;
        for (const auto &v : s.user.value("services").toArray())
            got.append(v.toString());
        // Compares the order too, so the services have to arrive as the seed lists them: Quelta
        // before Veldra.
        QCOMPARE(got, services);
        QCOMPARE(s.user.value("email_verified").toBool(), verified);
        // Both members come from one field, so they must be opposites: a verified account answers
        // true and false.
        QCOMPARE(s.user.value("requires_email_verification").toBool(), !verified);
        QCOMPARE(s.user.value("active").toBool(), active);
        QCOMPARE(s.user.value("is_free_plan").toBool(), free);
        // Shows that the token is usable at once, for the blocked accounts among the rows too.
        QCOMPARE(server.get("/api/ping-auth/", s.access).status, 200);
    }

    // Wrong credentials answer 401, and a body that cannot be read as a login answers 400. A
    // client can so tell a mistyped password from a malformed request.
    void loginRefusals_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        // An existing name with a wrong password and an unknown name give the same status, so the
        // code does not reveal which names exist.
        QTest::newRow("wrong password") << QByteArray(R"({"username":"veldra","password":"nope"})") << 401;
        QTest::newRow("unknown user") << QByteArray(R"({"username":"nobody","password":"x"})") << 401;
        // The password is valid, but for another account. It must be checked against the named
        // one.
        QTest::newRow("other account's password")
            << QByteArray(R"({"username":"veldra","password":"quelta-pass"})") << 401;
        QTest::newRow("no password") << QByteArray(R"({"username":"veldra"})") << 400;
        QTest::newRow("number as name") << QByteArray(R"({"username":7,"password":"x"})") << 400;
        // Name and password are right here, so the refusal can only come from the device id's
        // type.
        QTest::newRow("device id not text")
            << QByteArray(R"({"username":"veldra","password":"veldra-pass","device_id":[1]})") << 400;
        // Form encoding is refused even with valid credentials in it; the body has to be JSON.
        QTest::newRow("not json") << QByteArray("username=veldra&password=veldra-pass") << 400;
        // Valid JSON, but a list has no members to read, so it counts as a bad body.
        QTest::newRow("json list") << QByteArray(R"(["veldra","veldra-pass"])") << 400;
    }
    void loginRefusals() {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        // Sent as raw bytes, because several rows are not JSON objects and could not be passed as
        // one.
        const auto r =
            server.request("POST", "/api/login/", body, Headers{{"Content-Type", "application/json"}});
        QCOMPARE(r.status, status);
        QVERIFY(!r.object().value("detail").toString().isEmpty()); // always a JSON error
        // A refusal must not carry a token under any status.
        QVERIFY(!r.object().contains("token"));
    }

    void loginByEmailIgnoresCase() {
        // The name has a different case from the seeded e-mail. accountByLogin compares both
        // username and e-mail without regard to case.
        QVERIFY(!server.login("VELDRA@quelta.test", "veldra-pass").access.isEmpty());
    }

    // The seeded account allows one device. The limit counts installations, not sessions, which
    // the steps below show by signing in twice from one device.
    void deviceLimitCountsInstallations() {
        const auto a = server.login("onedevice", "onedevice-pass", "device-a");
        QVERIFY(!a.access.isEmpty());
        QVERIFY(
            !server.login("onedevice", "onedevice-pass", "device-a").access.isEmpty()); // same device again
        // Sent directly instead of through login, because the refusal's code and limit are checked
        // and not just a missing token.
        const auto refused = server.send("POST", "/api/login/",
                                         QJsonObject{{"username", "onedevice"},
                                                     {"password", "onedevice-pass"},
                                                     {"device_id", "device-b"},
                                                     {"platform", "linux"}});
        QCOMPARE(refused.status, 400);
        // The code and the limit let the client explain the refusal; a bare 400 would look like a
        // malformed request.
        QCOMPARE(refused.object().value("code").toString(), QStringLiteral("device_limit_reached"));
        QCOMPARE(refused.object().value("limit").toInt(), 1);
        // Signing out on device a frees the place (and ends every session of device a).
        const auto second = server.login("onedevice", "onedevice-pass", "device-a");
        // Signs out with the first session's refresh token. endSession looks for sessions of the
        // same account and device, so the second session is ended too.
        QCOMPARE(
            server
                .send("POST", "/api/logout/", QJsonObject{{"refresh", a.refresh}, {"device_id", "device-a"}})
                .status,
            200);
        // The second session was never signed out itself, yet its access token must be refused,
        // since it belonged to device-a.
        QCOMPARE(server.get("/api/ping-auth/", second.access).status, 401);
        // The same sign-in that was refused above now succeeds, because device-a has left the
        // list.
        QVERIFY(!server.login("onedevice", "onedevice-pass", "device-b").access.isEmpty());
    }

    // Follows a refresh token through its life: spent once, replaced, and refused afterwards.
    // Reuse of the old one must fail even though its time has not run out.
    void refreshRotatesTheRefreshToken() {
        const auto s = server.login("veldra", "veldra-pass", "dev-1");
        const auto r = server.send("POST", "/api/token/refresh/",
                                   QJsonObject{{"refresh", s.refresh}, {"device_id", "dev-1"}});
        QCOMPARE(r.status, 200);
        const QString access = r.object().value("token").toString();
        const QString refresh = r.object().value("refresh").toString();
        // Rotation replaces both tokens. If the old refresh token came back unchanged, it would
        // not be spent.
        QVERIFY(!access.isEmpty() && access != s.access);
        QVERIFY(!refresh.isEmpty() && refresh != s.refresh);
        QCOMPARE(server.get("/api/account-status/", access).status, 200);
        // The spent refresh token is refused; the new one works once.
        QCOMPARE(server.send("POST", "/api/token/refresh/", QJsonObject{{"refresh", s.refresh}}).status, 401);
        // The new token belongs to dev-1, but no device id is sent. rotate compares the two only
        // when both are present, so this is accepted; a wrong id is refused in the next test.
        QCOMPARE(server.send("POST", "/api/token/refresh/", QJsonObject{{"refresh", refresh}}).status, 200);
    }

    void refreshRefusals_data() {
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<int>("status");
        // A token the server does not know is 401, while a missing or non-text one below is 400,
        // as with sign-in.
        QTest::newRow("unknown token") << QJsonObject{{"refresh", "nope"}} << 401;
        // "$R" stands for a real refresh token, which does not exist yet when the rows are built.
        // The test puts it in after signing in.
        QTest::newRow("another installation")
            << QJsonObject{{"refresh", "$R"}, {"device_id", "other"}} << 401;
        QTest::newRow("missing") << QJsonObject{} << 400;
        QTest::newRow("not text") << QJsonObject{{"refresh", 12}} << 400;
    }
    void refreshRefusals() {
        QFETCH(QJsonObject, body);
        QFETCH(int, status);
        // The session is bound to dev-1, so the row that sends "other" fails on the device and not
        // on the token.
        const auto s = server.login("veldra", "veldra-pass", "dev-1");
        if (body.value("refresh").toString() == QLatin1String("$R")) body.insert("refresh", s.refresh);
        QCOMPARE(server.send("POST", "/api/token/refresh/", body).status, status);
    }

    // Access and refresh tokens have separate lifetimes: with the first run out, the second must
    // still give a new pair without another sign-in.
    void accessTokensExpireAndRefreshRecovers() {
        // Set before signing in, because a token's expiry is fixed when it is issued. A lifetime
        // of 0.3 s becomes 300 ms.
        QCOMPARE(server.control("POST", "settings", QJsonObject{{"access_token_ttl_s", 0.3}}).status, 200);
        const auto s = server.login("veldra", "veldra-pass", "dev-1");
        QCOMPARE(server.get("/api/account-status/", s.access).status, 200);
        // Asks repeatedly until the answer turns to 401, for at most five seconds, so the test
        // does not depend on exact timing.
        QTRY_COMPARE_WITH_TIMEOUT(server.get("/api/account-status/", s.access).status, 401, 5000);
        const auto r = server.send("POST", "/api/token/refresh/",
                                   QJsonObject{{"refresh", s.refresh}, {"device_id", "dev-1"}});
        QCOMPARE(r.status, 200);
        // The new access token lives 300 ms as well, so it has to be used right away.
        QCOMPARE(server.get("/api/account-status/", r.object().value("token").toString()).status, 200);
    }

    // Logout must end both tokens of the session at once, although neither has reached its expiry.
    void logoutEndsTheSession() {
        const auto s = server.login("veldra", "veldra-pass", "dev-1");
        QCOMPARE(
            server.send("POST", "/api/logout/", QJsonObject{{"refresh", s.refresh}, {"device_id", "dev-1"}})
                .status,
            200);
        // Works because the access token names its session: ending the session removes the token
        // from the table.
        QCOMPARE(server.get("/api/account-status/", s.access).status, 401);
        QCOMPARE(server.send("POST", "/api/token/refresh/", QJsonObject{{"refresh", s.refresh}}).status, 401);
        // Signing out twice is harmless.
        QCOMPARE(
            server.send("POST", "/api/logout/", QJsonObject{{"refresh", s.refresh}, {"device_id", "dev-1"}})
                .status,
            200);
    }

    // Lists the paths that need a signed-in user. A new path of that kind should get a row here,
    // so that a missing token check is noticed.
    void everyIdentifiedPathChecksTheToken_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        // The device and client numbers in these paths belong to no signed-in user in this test.
        // The answer must be 401 and not 404, so the token is judged before the path is looked up.
        const QList<QPair<QByteArray, QString>> paths{{"POST", "/api/resend-verification/"},
                                                      {"POST", "/api/generate-portal-token/"},
                                                      {"GET", "/api/account-status/"},
                                                      {"GET", "/api/me/"},
                                                      {"PATCH", "/api/me/"},
                                                      {"POST", "/api/user/change-password/"},
                                                      {"POST", "/api/billing/customer-portal/"},
                                                      {"GET", "/api/ping-auth/"},
                                                      {"GET", "/veldra/countries/"},
                                                      {"POST", "/veldra/conf/"},
                                                      {"GET", "/api/quelta/clients/"},
                                                      {"POST", "/api/quelta/devices/15/clients/"},
                                                      {"PATCH", "/api/quelta/devices/15/clients/101/"},
                                                      {"DELETE", "/api/quelta/devices/15/clients/101/"},
                                                      {"GET", "/api/quelta/devices/15/clients/101/conf/"},
                                                      {"GET", "/api/quelta/connected-users/"},
                                                      {"GET", "/api/quelta/system-status/"},
                                                      {"GET", "/api/quelta/settings/"},
                                                      {"PATCH", "/api/quelta/settings/"},
                                                      {"GET", "/api/zorvik/countries/"},
                                                      {"GET", "/api/zorvik/status/"},
                                                      {"POST", "/api/zorvik/disconnect/"},
                                                      {"GET", "/api/quelta/invited/conf/"},
                                                      {"GET", "/api/auth/user/"},
                                                      {"PATCH", "/api/auth/user/update/"},
                                                      {"GET", "/api/tickets/"},
                                                      {"POST", "/api/tickets/"},
                                                      {"POST", "/api/app/logs/"}};
        // The row is named after method and path, as in "GET /api/me/", so a failure names the
        // endpoint directly.
        for (const auto &[m, p] : paths)
            QTest::addRow("%s %s", m.constData(), qPrintable(p)) << m << p;
    }
    void everyIdentifiedPathChecksTheToken() {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        // Three ways to have no identity: no header, a bearer token the server never issued, and
        // another scheme.
        for (const QByteArray &auth :
             {QByteArray(), QByteArray("Bearer not-a-token"), QByteArray("Token abc")}) {
            Headers h{{"Content-Type", "application/json"}};
            if (!auth.isEmpty()) h.append({"Authorization", auth});
            const auto r = server.request(method, path, "{}", h);
            QCOMPARE(r.status, 401);
            // The code lets the client tell why it was refused without reading the text.
            QVERIFY(r.object().contains("code"));
        }
    }

    // ---- account state -------------------------------------------------------------------------
    void blockedAccountsAnswerTheirCode_data() {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("code");       // empty: not blocked
        QTest::addColumn<QJsonObject>("status"); // members of /api/account-status/
        // The unblocked account is the control case: its empty code makes the test expect 200 on
        // the same paths.
        QTest::newRow("usable") << "veldra" << QString()
                                << QJsonObject{{"suspended", false},
                                               {"requires_email_verification", false},
                                               {"active", true}};
        // Just the member that matters is listed; the test compares the listed ones and ignores
        // the rest of the answer.
        QTest::newRow("suspended") << "suspended"
                                   << "account_suspended" << QJsonObject{{"suspended", true}};
        QTest::newRow("unverified") << "unverified"
                                    << "email_not_verified"
                                    << QJsonObject{{"requires_email_verification", true},
                                                   {"email_verified", false}};
        // This row and the next give the same code. The canceled member is what tells an unpaid
        // subscription from an ended one.
        QTest::newRow("payment pending")
            << "payment"
            << "subscription_inactive" << QJsonObject{{"active", false}, {"canceled", false}};
        QTest::newRow("cancelled") << "cancelled"
                                   << "subscription_inactive"
                                   << QJsonObject{{"active", false}, {"canceled", true}};
        // The account is still active here, so the block has to come from trial_expired alone.
        // blockingCode checks both.
        QTest::newRow("trial expired")
            << "trial"
            << "subscription_inactive" << QJsonObject{{"active", true}, {"trial_expired", true}};
    }
    void blockedAccountsAnswerTheirCode() {
        QFETCH(QString, user);
        QFETCH(QString, code);
        QFETCH(QJsonObject, status);
        const QString token = tokenOf(user);
        const auto st = server.get("/api/account-status/", token);
        QCOMPARE(st.status, 200); // the status itself is never blocked
        // The values are compared as JSON values, so a missing member or a "true" given as text
        // fails as well.
        for (auto it = status.begin(); it != status.end(); ++it)
            QCOMPARE(st.object().value(it.key()), it.value());
        // Two services, so the block is shown to apply to the account and not to one plan. The
        // usable account, whose service is Veldra, gets 200 on the Zorvik status too.
        for (const QString &path :
             {QStringLiteral("/veldra/countries/"), QStringLiteral("/api/zorvik/status/")}) {
            const auto r = server.get(path, token);
            if (code.isEmpty()) {
                QCOMPARE(r.status, 200);
            } else {
                // The 403 says that the user is known but may not use the service. 401 would make
                // a client try a refresh, which cannot help here.
                QCOMPARE(r.status, 403);
                QCOMPARE(r.object().value("code").toString(), code);
            }
        }
        // The pages shown to blocked accounts keep working.
        QCOMPARE(server.send("POST", "/api/generate-portal-token/", {}, token).status, 200);
        // A blocked user needs these pages to put the account right, so the block must not cover
        // them.
        QCOMPARE(server.send("POST", "/api/billing/customer-portal/", {}, token).status, 200);
    }

    void controlChangesTheAccountState() {
        // The token is taken before any change. What follows shows that account state is looked up
        // on each request and not fixed at sign-in.
        const QString token = tokenOf("veldra");
        QCOMPARE(server.control("POST", "account", QJsonObject{{"username", "veldra"}, {"suspended", true}})
                     .status,
                 200);
        QCOMPARE(server.get("/veldra/countries/", token).object().value("code").toString(),
                 QStringLiteral("account_suspended"));
        // Lifts the suspension and changes the plan in one call, so several members can be set
        // together.
        QCOMPARE(server
                     .control("POST", "account",
                              QJsonObject{{"username", "veldra"},
                                          {"suspended", false},
                                          {"plan", "zorvik"},
                                          {"services", QJsonArray{"Zorvik"}}})
                     .status,
                 200);
        // Still 200 after the plan became Zorvik: this list depends on the account not being
        // blocked, not on the service names it carries.
        QCOMPARE(server.get("/veldra/countries/", token).status, 200);
        QCOMPARE(server.login("veldra", "veldra-pass").user.value("plan").toString(),
                 QStringLiteral("zorvik"));
        // Text in place of a boolean is refused rather than read as true, so a slip in a test's
        // own control call shows up.
        QCOMPARE(server.control("POST", "account", QJsonObject{{"username", "veldra"}, {"suspended", "yes"}})
                     .status,
                 400);
        QCOMPARE(server.control("POST", "account", QJsonObject{{"username", "nobody"}}).status, 404);
    }

    void resendVerificationOutcomes() {
        // Shortened from 60 s, so the test can wait for the cool-down to end.
        QCOMPARE(server.control("POST", "settings", QJsonObject{{"resend_cooldown_s", 0.5}}).status, 200);
        const QString token = tokenOf("unverified");
        auto r = server.send("POST", "/api/resend-verification/", {}, token);
        QCOMPARE(r.status, 200);
        QCOMPARE(r.object().value("status").toString(), QStringLiteral("sent"));
        // Sent directly after the first, well within half a second, so it must meet the cool-down.
        r = server.send("POST", "/api/resend-verification/", {}, token);
        QCOMPARE(r.status, 429);
        QVERIFY(!r.object().contains("status")); // the client reads a 429 without "status" as the cool-down
        QVERIFY(!r.header("Retry-After").isEmpty());
        // (Not QTRY_*: it sends once more after success, which starts a new cool-down.)
        int status = 0;
        // Tries again every 50 ms, up to 100 times, which allows at least five seconds. A refused
        // attempt must not restart the cool-down, or this loop would never see a 200.
        for (int i = 0; i < 100 && status != 200; ++i) {
            QTest::qWait(50);
            status = server.send("POST", "/api/resend-verification/", {}, token).status;
        }
        QCOMPARE(status, 200);
        // For an account that is already verified the answer is 200 with another status, so the
        // client can move on instead of waiting for a mail.
        QCOMPARE(server.send("POST", "/api/resend-verification/", {}, tokenOf("veldra"))
                     .object()
                     .value("status")
                     .toString(),
                 QStringLiteral("verified"));
    }

    void portalAddressesStayOnTheProviderDomain() {
        // This account's subscription is inactive, so the test also shows that an unpaid user
        // reaches the billing page.
        const QString token = tokenOf("payment");
        // The return address is on another host. It must not decide where the answered link leads.
        const auto r = server.send("POST", "/api/billing/customer-portal/",
                                   QJsonObject{{"return_url", "https://quelta.net/"}}, token);
        QCOMPARE(r.status, 200);
        const QUrl url(r.object().value("url").toString());
        QCOMPARE(url.scheme(), QStringLiteral("https"));
        // The leading dot matters: "pay.stripe.com" passes, while a host such as "notstripe.com"
        // does not.
        QVERIFY(url.host().endsWith(QLatin1String(".stripe.com")));
        const auto t1 =
            server.send("POST", "/api/generate-portal-token/", {}, token).object().value("token").toString();
        const auto t2 =
            server.send("POST", "/api/generate-portal-token/", {}, token).object().value("token").toString();
        // Each call makes a new token, so an earlier one is not handed out a second time.
        QVERIFY(!t1.isEmpty() && t1 != t2);
    }

    // The same value has two names: it is read as "dni" and written as "TIN". The test holds both
    // sides to that, since a client using one name for both would lose the value.
    void profileReadsDniAndWritesTin() {
        const QString token = tokenOf("veldra");
        auto me = server.get("/api/me/", token).object();
        QCOMPARE(me.value("email").toString(), QStringLiteral("veldra@quelta.test"));
        QCOMPARE(me.value("dni").toString(), QStringLiteral("12345678Z"));
        QCOMPARE(me.value("provance").toString(), QStringLiteral("A Coruña"));
        // The display name of the plan, which applySeed writes into the profile, and not the short
        // name that sign-in answers.
        QCOMPARE(me.value("plan").toString(), QStringLiteral("Veldra Premium"));
        // The first name has spaces around it and the phone is empty: the first must be trimmed,
        // and the second is allowed.
        const auto patched = server.send("PATCH", "/api/me/",
                                         QJsonObject{{"first_name", " Vera "},
                                                     {"last_name", "Alonso"},
                                                     {"phone", ""},
                                                     {"TIN", "X1234567L"},
                                                     {"address", "Rúa Vella 2"},
                                                     {"city", "Lugo"},
                                                     {"provance", "Lugo"},
                                                     {"country", "Spain"}},
                                         token);
        QCOMPARE(patched.status, 200);
        // Read back with a new request, so the check is on what was stored and not on the answer
        // to the change.
        me = server.get("/api/me/", token).object();
        QCOMPARE(me.value("dni").toString(), QStringLiteral("X1234567L"));
        QCOMPARE(me.value("first_name").toString(), QStringLiteral("Vera"));
        QCOMPARE(me.value("city").toString(), QStringLiteral("Lugo"));
        QCOMPARE(server.send("PATCH", "/api/me/", QJsonObject{{"TIN", 123}}, token).status, 400);
        // Spaces alone count as an empty first name. Unlike the phone, this one may not be blank.
        QCOMPARE(server.send("PATCH", "/api/me/", QJsonObject{{"first_name", "  "}}, token).status, 400);
        // Neither refused change may leave a trace, so the number sent as TIN has not replaced the
        // stored text.
        QCOMPARE(server.get("/api/me/", token).object().value("dni").toString(), QStringLiteral("X1234567L"));
    }

    void changePassword() {
        const QString token = tokenOf("veldra");
        // The new password is long enough here, so the refusal can only come from the wrong
        // current one.
        QCOMPARE(server
                     .send("POST", "/api/user/change-password/",
                           QJsonObject{{"current_password", "wrong"}, {"new_password", "abcdefgh"}}, token)
                     .status,
                 400);
        // Now the current password is right and the new one is too short: three characters are
        // refused, while six are accepted below.
        QCOMPARE(server
                     .send("POST", "/api/user/change-password/",
                           QJsonObject{{"current_password", "veldra-pass"}, {"new_password", "abc"}}, token)
                     .status,
                 400);
        QCOMPARE(server
                     .send("POST", "/api/user/change-password/",
                           QJsonObject{{"current_password", "veldra-pass"}, {"new_password", "123456"}},
                           token)
                     .status,
                 200);
        // Both directions are checked: the old password stops working and the new one signs in.
        // The two refused attempts had left the old one in place, or the third call would have
        // failed.
        QVERIFY(server.login("veldra", "veldra-pass").access.isEmpty());
        QVERIFY(!server.login("veldra", "123456").access.isEmpty());
    }

    // ---- Veldra --------------------------------------------------------------------------------
    void veldraCountriesFollowThePlan_data() {
        // "restricted" is whether the plan is held to the free countries. The test derives the
        // expected lock of each country from it.
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("restricted");
        QTest::newRow("full") << "veldra" << false;
        QTest::newRow("free countries only") << "veldra-free" << true;
    }
    void veldraCountriesFollowThePlan() {
        QFETCH(QString, user);
        QFETCH(bool, restricted);
        const auto o = server.get("/veldra/countries/", tokenOf(user)).object();
        QCOMPARE(o.value("restricted_to_free").toBool(), restricted);
        const auto countries = o.value("countries").toArray();
        // A lower bound, so that countries can be added to the seed without changing the test.
        QVERIFY(countries.size() >= 4);
        for (const auto &v : countries) {
            const auto c = v.toObject();
            // Asked for as text, so a number or a null under one of these keys counts as empty and
            // fails.
            for (const char *key : {"code", "name", "flag"})
                QVERIFY(!c.value(QLatin1String(key)).toString().isEmpty());
            // The type is checked first, because toBool would turn a missing member into false and
            // hide it.
            QVERIFY(c.value("free").isBool());
            // A country is locked when the plan is restricted and the country is not free. For the
            // full plan it is false throughout; for the free plan a free country gives false and
            // any other true.
            QCOMPARE(c.value("locked").toBool(), restricted && !c.value("free").toBool());
        }
    }

    // Checks that the text could be used by a WireGuard client: keys of the right length, an
    // address in the tunnel network, an endpoint and routes.
    void veldraConfIsARealConfiguration() {
        const QString token = tokenOf("veldra");
        const auto r = server.send("POST", "/veldra/conf/",
                                   QJsonObject{{"country", "DE"}, {"device_id", "dev-1"}}, token);
        QCOMPARE(r.status, 200);
        // Qt holds JSON numbers as doubles, so this is the test for a number of any kind.
        QVERIFY(r.object().value("veldra_zorvik_id").isDouble());
        const auto conf = parseConf(r.object().value("conf").toString());
        // A Curve25519 key has 32 bytes. Decoding also shows that parseConf kept the value whole,
        // with the "=" at the end of its base64 text.
        QCOMPARE(QByteArray::fromBase64(conf.value("Interface.PrivateKey").toLatin1()).size(), 32);
        QCOMPARE(QByteArray::fromBase64(conf.value("Peer.PublicKey").toLatin1()).size(), 32);
        // The address is written with its prefix length, so it is parsed as a subnet and the
        // address part is taken from the pair.
        QVERIFY(QHostAddress::parseSubnet(conf.value("Interface.Address"))
                    .first.isInSubnet(QHostAddress::parseSubnet(QStringLiteral("10.66.66.0/24"))));
        QCOMPARE(conf.value("Peer.Endpoint"), QStringLiteral("127.0.0.1:51820"));
        QVERIFY(conf.value("Peer.AllowedIPs").contains(QLatin1String("0.0.0.0/0")));
        QVERIFY(conf.contains("Interface.DNS"));
        // A new configuration for the same installation has fresh keys.
        const auto again = server.send("POST", "/veldra/conf/",
                                       QJsonObject{{"country", "ES"}, {"device_id", "dev-1"}}, token);
        // Same device, other country: the private key must differ, so a request makes a new pair
        // instead of repeating the stored one.
        QVERIFY(parseConf(again.object().value("conf").toString()).value("Interface.PrivateKey") !=
                conf.value("Interface.PrivateKey"));
        // The number grows with each configuration, so a later one can be told from an earlier
        // one.
        QVERIFY(again.object().value("veldra_zorvik_id").toInt() >
                r.object().value("veldra_zorvik_id").toInt());
    }

    void veldraConfRefusals_data() {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        // Germany is not free and this plan is restricted, so the refusal asks for an upgrade.
        QTest::newRow("outside the plan")
            << "veldra-free" << QJsonObject{{"country", "DE"}} << 403 << "upgrade_required";
        // The counterpart to the row above: same account, but a free country, which must be
        // granted. Its empty code switches off the code check.
        QTest::newRow("free country on a free plan")
            << "veldra-free" << QJsonObject{{"country", "ES"}} << 200 << "";
        // This account has the full plan, so an upgrade would not help. The code differs and a
        // message has to explain it.
        QTest::newRow("other refusal")
            << "veldra" << QJsonObject{{"country", "JP"}} << 403 << "country_unavailable";
        // A well-formed code for no listed country is 404, while a missing one or a number is 400.
        QTest::newRow("unknown country")
            << "veldra" << QJsonObject{{"country", "XX"}} << 404 << "unknown_country";
        QTest::newRow("no country") << "veldra" << QJsonObject{} << 400 << "invalid";
        QTest::newRow("country not text") << "veldra" << QJsonObject{{"country", 34}} << 400 << "invalid";
    }
    void veldraConfRefusals() {
        QFETCH(QString, user);
        QFETCH(QJsonObject, body);
        QFETCH(int, status);
        QFETCH(QString, code);
        const auto r = server.send("POST", "/veldra/conf/", body, tokenOf(user));
        QCOMPARE(r.status, status);
        if (!code.isEmpty()) QCOMPARE(r.object().value("code").toString(), code);
        // The client has its own text for an upgrade. For other 403 answers it needs one from the
        // server, so a blank message fails.
        if (status == 403 && code != QLatin1String("upgrade_required"))
            QVERIFY(!r.object().value("message").toString().trimmed().isEmpty());
    }

    // ---- Quelta --------------------------------------------------------------------------------
    void queltaClientLifecycle() {
        const QString token = tokenOf("quelta");
        auto list = server.get("/api/quelta/clients/", token);
        QCOMPARE(list.status, 200);
        QCOMPARE(list.array().size(), 2);
        // The name has spaces around it on purpose; the answer must show it trimmed.
        const auto created = server.send("POST", "/api/quelta/devices/15/clients/",
                                         QJsonObject{{"client_type", "invited"},
                                                     {"vpn_client_name", " tablet "},
                                                     {"comments", "kids"},
                                                     {"accepted_terms", true},
                                                     {"first_name", "Leo"},
                                                     {"last_name", "Ríos"},
                                                     {"email", "leo@quelta.test"},
                                                     {"authorized_email", true},
                                                     {"password", "secret12"}},
                                         token);
        QCOMPARE(created.status, 201);
        const auto c = created.object();
        const int id = c.value("id").toInt();
        QVERIFY(id > 0);
        QCOMPARE(c.value("vpn_client_name").toString(), QStringLiteral("tablet"));
        QCOMPARE(c.value("client_type").toString(), QStringLiteral("invited"));
        // The password is sent on creation but must not come back in the client's data.
        QVERIFY(!c.contains("password"));
        QVERIFY(QDateTime::fromString(c.value("created_at").toString(), Qt::ISODate).isValid());
        // Ends in a slash, so "conf/" can be added to it for the download path.
        const QString path = QStringLiteral("/api/quelta/devices/15/clients/%1/").arg(id);
        // Sends one member, so the change must be possible without repeating the others.
        const auto patched = server.send("PATCH", path, QJsonObject{{"comments", "family"}}, token);
        QCOMPARE(patched.status, 200);
        QCOMPARE(patched.object().value("comments").toString(), QStringLiteral("family"));
        // The client had no configuration so far; this first download makes it.
        const auto conf = server.get(path + "conf/", token);
        QCOMPARE(conf.status, 200);
        QCOMPARE(conf.object().value("local_ip").toString(), QStringLiteral("192.168.77.10"));
        const auto text = conf.object().value("conf").toString();
        QVERIFY(text.startsWith(QLatin1String("[Interface]")));
        // Downloading again gives the same client configuration.
        QCOMPARE(server.get(path + "conf/", token).object().value("conf").toString(), text);
        QCOMPARE(server.get("/api/quelta/clients/", token).array().size(), 3);
        // Expects 204, which has no body, so the status is the whole answer.
        QCOMPARE(server.request("DELETE", path, {}, Headers{{"Authorization", "Bearer " + token.toLatin1()}})
                     .status,
                 204);
        // The configuration has to go with the client; a 200 here would mean that a deleted client
        // could still be downloaded.
        QCOMPARE(server.get(path + "conf/", token).status, 404);
        // A second deletion is 404. Unlike a second logout, it is reported as an error.
        QCOMPARE(server.request("DELETE", path, {}, Headers{{"Authorization", "Bearer " + token.toLatin1()}})
                     .status,
                 404);
        QCOMPARE(server.get("/api/quelta/clients/", token).array().size(), 2);
    }

    // Each row breaks one rule and names the form field that must be reported, so the client can
    // mark the right one.
    void queltaCreateRefusals_data() {
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<QString>("field");
        QTest::newRow("no name") << QJsonObject{{"client_type", "admin"}} << "vpn_client_name";
        // Three spaces must count as no name, which requires trimming before the check.
        QTest::newRow("blank name") << QJsonObject{{"vpn_client_name", "   "}} << "vpn_client_name";
        // The name clashes with a client that the account already has from the seed.
        QTest::newRow("name taken") << QJsonObject{{"vpn_client_name", "Laptop"}} << "vpn_client_name";
        QTest::newRow("unknown type")
            << QJsonObject{{"vpn_client_name", "x"}, {"client_type", "root"}} << "client_type";
        QTest::newRow("terms not bool")
            << QJsonObject{{"vpn_client_name", "x"}, {"accepted_terms", "yes"}} << "accepted_terms";
        // The type makes the e-mail necessary; the first row shows that an admin client is refused
        // for its missing name instead.
        QTest::newRow("invited without e-mail")
            << QJsonObject{{"vpn_client_name", "x"}, {"client_type", "invited"}} << "email";
    }
    void queltaCreateRefusals() {
        QFETCH(QJsonObject, body);
        QFETCH(QString, field);
        const QString token = tokenOf("quelta");
        const auto r = server.send("POST", "/api/quelta/devices/15/clients/", body, token);
        QCOMPARE(r.status, 400);
        // Just the presence of the field is checked, so the wording of its message can change.
        QVERIFY(r.object().value("fields").toObject().contains(field));
        // Still the two seeded clients: a refused request must not leave a half-made one behind.
        QCOMPARE(server.get("/api/quelta/clients/", token).array().size(), 2);
    }

    // Nothing to find is 404 in each row, whatever part is missing: the device, the client, the
    // server or the invitation.
    void queltaPathsNeedTheServer_data() {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("path");
        // The device number is 15 for every seeded server, so 16 is wrong even though client 101
        // may exist.
        QTest::newRow("other device") << "quelta"
                                      << "/api/quelta/devices/16/clients/101/conf/";
        QTest::newRow("unknown client") << "quelta"
                                        << "/api/quelta/devices/15/clients/999/conf/";
        QTest::newRow("no server") << "veldra"
                                   << "/api/quelta/clients/";
        QTest::newRow("no server status") << "veldra"
                                          << "/api/quelta/system-status/";
        // The owner of a server is not an invited user, so this account has no configuration of
        // that kind.
        QTest::newRow("no invitation") << "quelta"
                                       << "/api/quelta/invited/conf/";
        // Twenty nines do not fit into a 64-bit number. The id must be treated as unknown and not
        // wrapped round to some other client's.
        QTest::newRow("id too long") << "quelta"
                                     << "/api/quelta/devices/15/clients/99999999999999999999/conf/";
    }
    void queltaPathsNeedTheServer() {
        QFETCH(QString, user);
        QFETCH(QString, path);
        const auto r = server.get(path, tokenOf(user));
        QCOMPARE(r.status, 404);
        QVERIFY(r.object().contains("detail"));
    }

    // Checks that the values which the client displays are present and have the expected type, not
    // what they say.
    void queltaServerReadouts() {
        const QString token = tokenOf("quelta");
        const auto status = server.get("/api/quelta/system-status/", token).object();
        // All of these are text, the load and temperature included. A number would read as an
        // empty string here and fail.
        for (const char *key : {"system_load", "uptime", "memory_usage", "ip", "cpu_temp", "local_ip"})
            QVERIFY2(!status.value(QLatin1String(key)).toString().isEmpty(), key);
        const auto users = server.get("/api/quelta/connected-users/", token).array();
        QCOMPARE(users.size(), 1); // the seeded laptop is connected
        const auto u = users.first().toObject();
        // Counted bytes and times are text as well. An empty string passes here, unlike in the
        // loop above.
        for (const char *key :
             {"name", "remote_ip", "virtual_ip", "bytes_received", "bytes_sent", "connected_since"})
            QVERIFY2(u.value(QLatin1String(key)).isString(), key);
        QCOMPARE(u.value("is_online").toBool(), true);
    }

    void queltaSettings() {
        const QString token = tokenOf("quelta");
        auto s = server.get("/api/quelta/settings/", token).object();
        // These two values are the defaults that applySeed sets, one true and one false, so both
        // are seen to arrive as given.
        QCOMPARE(s.value("vpn_enabled").toBool(), true);
        QCOMPARE(s.value("nightly_reboot").toBool(), false);
        QCOMPARE(server.send("PATCH", "/api/quelta/settings/", QJsonObject{{"nightly_reboot", true}}, token)
                     .status,
                 200);
        // Text for a boolean is refused. "no" must not be taken for true just because it is not
        // empty.
        QCOMPARE(
            server.send("PATCH", "/api/quelta/settings/", QJsonObject{{"vpn_enabled", "no"}}, token).status,
            400);
        // A name that is not a known setting is refused instead of being stored unseen.
        QCOMPARE(
            server.send("PATCH", "/api/quelta/settings/", QJsonObject{{"reboot_now", true}}, token).status,
            400);
        // The accepted change is kept and the refused one left vpn_enabled as it was, so neither
        // error undid or altered anything.
        s = server.get("/api/quelta/settings/", token).object();
        QCOMPARE(s.value("nightly_reboot").toBool(), true);
        QCOMPARE(s.value("vpn_enabled").toBool(), true);
    }

    // There are two ways to a paged answer: page parameters in the request, or the account's own
    // switch. Without either the list is a plain array.
    void listsCanBePaginated() {
        const QString token = tokenOf("quelta");
        // Two clients at one per page: the count is 2, the page holds 1, and "next" has to lead to
        // the other.
        auto r = server.get("/api/quelta/clients/?page=1&page_size=1", token).object();
        QCOMPARE(r.value("count").toInt(), 2);
        QCOMPARE(r.value("results").toArray().size(), 1);
        QVERIFY(r.value("next").isString());
        // Two clients cannot reach a ninth page at any page size, so it is 404. A page that is not
        // a number is 400 below.
        QCOMPARE(server.get("/api/quelta/clients/?page=9", token).status, 404);
        QCOMPARE(server.get("/api/quelta/clients/?page=x", token).status, 400);
        // From here on a request without parameters is paged too. The length is then the account's
        // own, which is enough for both clients.
        server.control("POST", "account", QJsonObject{{"username", "quelta"}, {"paginate_lists", true}});
        r = server.get("/api/quelta/clients/", token).object();
        QCOMPARE(r.value("count").toInt(), 2);
        QCOMPARE(r.value("results").toArray().size(), 2);
    }

    // ---- Zorvik and invited --------------------------------------------------------------------
    void zorvikEndpoints() {
        const QString token = tokenOf("zorvik");
        const auto countries =
            server.get("/api/zorvik/countries/", token).object().value("countries").toArray();
        QVERIFY(!countries.isEmpty());
        QVERIFY(!countries.first().toObject().value("code").toString().isEmpty());
        // The seed has this account connected, so the disconnect below has something to change.
        QCOMPARE(server.get("/api/zorvik/status/", token).object().value("connected").toBool(), true);
        const auto d = server.send("POST", "/api/zorvik/disconnect/", {}, token);
        QCOMPARE(d.status, 200);
        // Qt tells a null member from a missing one, and a missing one would fail here. The answer
        // must contain "error" with the value null.
        QVERIFY(d.object().value("error").isNull());
        // Asked for again, to show that the stored state changed and not just the answer.
        QCOMPARE(server.get("/api/zorvik/status/", token).object().value("connected").toBool(), false);
    }

    // An invited client made with a password is an account of its own: it
    // signs in with the e-mail, receives exactly that client's configuration
    // (whoever downloads it first), and loses it when the owner deletes the client.
    void invitationBecomesAccount() {
        const QString owner = tokenOf("quelta");
        // The password is what makes this client an account; the client in the lifecycle test has
        // one too but never signs in.
        const auto created = server.send("POST", "/api/quelta/devices/15/clients/",
                                         QJsonObject{{"client_type", "invited"},
                                                     {"vpn_client_name", "nas-guest"},
                                                     {"first_name", "Nora"},
                                                     {"email", "nora@quelta.test"},
                                                     {"password", "nora-pass"}},
                                         owner);
        QCOMPARE(created.status, 201);
        const QString path =
            QStringLiteral("/api/quelta/devices/15/clients/%1/").arg(created.object().value("id").toInt());
        // The login name is the e-mail. addInvitedAccount uses it as username and as e-mail.
        const auto session = server.login("nora@quelta.test", "nora-pass");
        QVERIFY(!session.access.isEmpty());
        // The invited user is the first to download, so the configuration is made by this request.
        const auto mine = server.get("/api/quelta/invited/conf/", session.access);
        QCOMPARE(mine.status, 200);
        // The address of the owner's server, passed on to the account when it was created.
        QCOMPARE(mine.object().value("local_ip").toString(), QStringLiteral("192.168.77.10"));
        // The whole text is compared, keys included, so the owner sees the guest's configuration
        // and not a second one.
        QCOMPARE(server.get(path + "conf/", owner).object().value("conf"), mine.object().value("conf"));
        // The name typed by the owner has become part of the guest's profile.
        QCOMPARE(server.get("/api/auth/user/", session.access).object().value("first_name").toString(),
                 QStringLiteral("Nora"));
        // The same address cannot be invited with a password twice.
        const auto again = server.send("POST", "/api/quelta/devices/15/clients/",
                                       QJsonObject{{"client_type", "invited"},
                                                   {"vpn_client_name", "nas-guest-2"},
                                                   {"email", "nora@quelta.test"},
                                                   {"password", "x"}},
                                       owner);
        // The client name is new, so the refusal comes from the e-mail, which already belongs to
        // an account.
        QCOMPARE(again.status, 400);
        QCOMPARE(server.request("DELETE", path, {}, Headers{{"Authorization", "Bearer " + owner.toLatin1()}})
                     .status,
                 204);
        // Uses the guest's token from before the deletion. The account and its session remain, so
        // the answer is 410 for the configuration and not 401.
        const auto revoked = server.get("/api/quelta/invited/conf/", session.access);
        QCOMPARE(revoked.status, 410);
        QCOMPARE(revoked.object().value("code").toString(), QStringLiteral("invitation_revoked"));
    }

    // This account is seeded as invited and not made from an owner's client, so its configuration
    // does not hang on another account.
    void invitedConfAndProfile() {
        const QString token = tokenOf("invited");
        const auto conf = server.get("/api/quelta/invited/conf/", token);
        QCOMPARE(conf.status, 200);
        QCOMPARE(conf.object().value("local_ip").toString(), QStringLiteral("192.168.77.10"));
        QVERIFY(parseConf(conf.object().value("conf").toString()).contains("Peer.Endpoint"));
        // A second download has to repeat the first; new keys each time would cut off a device
        // that is already set up.
        QCOMPARE(server.get("/api/quelta/invited/conf/", token).object().value("conf"),
                 conf.object().value("conf"));
        const auto me = server.get("/api/auth/user/", token).object();
        QCOMPARE(me.value("username").toString(), QStringLiteral("invited"));
        QCOMPARE(me.value("first_name").toString(), QStringLiteral("Iván"));
        const auto ok = server.send(
            "PATCH", "/api/auth/user/update/",
            QJsonObject{{"first_name", "Iván"}, {"last_name", "Nuevo"}, {"email", "ivan@quelta.test"}},
            token);
        QCOMPARE(ok.status, 200);
        // Read back from the server, to be sure the new address was stored.
        QCOMPARE(server.get("/api/auth/user/", token).object().value("email").toString(),
                 QStringLiteral("ivan@quelta.test"));
        // The address belongs to another seeded account and is written in a different case. The
        // comparison has to ignore case, as sign-in does, or one login could match two accounts.
        const auto taken = server.send(
            "PATCH", "/api/auth/user/update/",
            QJsonObject{{"first_name", "I"}, {"last_name", "N"}, {"email", "ZORVIK@quelta.test"}}, token);
        QCOMPARE(taken.status, 400);
        // Searches the raw body, so the test does not fix where in the error object the code
        // stands.
        QVERIFY(taken.body.contains("email_exists"));
        QCOMPARE(server.send("PATCH", "/api/auth/user/update/", QJsonObject{{"email", "no-at-sign"}}, token)
                     .status,
                 400);
    }

    // ---- support and diagnostics ---------------------------------------------------------------
    void ticketsAreKeptPerAccount() {
        const QString token = tokenOf("veldra");
        // The reset before the test has removed earlier tickets, so the list starts empty.
        QCOMPARE(server.get("/api/tickets/", token).array().size(), 0);
        const auto created = server.send("POST", "/api/tickets/",
                                         QJsonObject{{"subject", "No handshake"},
                                                     {"category", "connection"},
                                                     {"description", "It never connects."},
                                                     {"device_id", "dev-1"},
                                                     {"app_version", "1.0.0"},
                                                     {"os_version", "Debian 12"},
                                                     {"platform", "linux"}},
                                         token);
        QCOMPARE(created.status, 201);
        QCOMPARE(created.object().value("status").toString(), QStringLiteral("open"));
        // The readable status is made by Ticket::toJson, which turns "open" into "Open".
        QVERIFY(!created.object().value("status_display").toString().isEmpty());
        const auto list = server.get("/api/tickets/", token).array();
        QCOMPARE(list.size(), 1);
        QCOMPARE(list.first().toObject().value("subject").toString(), QStringLiteral("No handshake"));
        // Another user must not see the ticket in their own list.
        QCOMPARE(server.get("/api/tickets/", tokenOf("quelta")).array().size(), 0);
        // The control path lists tickets across accounts. It also shows os_version, which the
        // user's own list leaves out because Ticket::toJson does not write the extra members.
        const auto all = server.control("GET", "tickets").array();
        QCOMPARE(all.size(), 1);
        QCOMPARE(all.first().toObject().value("os_version").toString(), QStringLiteral("Debian 12"));
    }

    // Each row is valid but for one member, so the 400 can be put down to that one.
    void ticketRefusals_data() {
        QTest::addColumn<QJsonObject>("body");
        QTest::newRow("unknown category")
            << QJsonObject{{"subject", "s"}, {"category", "rant"}, {"description", "d"}};
        // A single space, so the check has to look at the trimmed subject.
        QTest::newRow("blank subject")
            << QJsonObject{{"subject", " "}, {"category", "other"}, {"description", "d"}};
        QTest::newRow("no description") << QJsonObject{{"subject", "s"}, {"category", "other"}};
        // A subject of 121 characters must be refused; the other members are valid.
        QTest::newRow("subject too long")
            << QJsonObject{{"subject", QString(121, 'x')}, {"category", "other"}, {"description", "d"}};
    }
    void ticketRefusals() {
        QFETCH(QJsonObject, body);
        QCOMPARE(server.send("POST", "/api/tickets/", body, tokenOf("veldra")).status, 400);
    }

    void uploadedLogsCanBeReadBack() {
        const QString token = tokenOf("veldra");
        // The full set of members a client sends. The two Quelta ids are null, which must be
        // accepted for an account without a server.
        const QJsonObject body{{"device_id", "dev-1"},
                               {"os_version", "Debian 12"},
                               {"app_version", "1.0.0"},
                               {"platform", "linux"},
                               {"quelta_device_id", QJsonValue()},
                               {"quelta_client_id", QJsonValue()},
                               {"service", "veldra"},
                               {"trigger", "manual"},
                               {"sent_at", "2026-12-15T10:00:00"},
                               {"logs", "[2026-12-15 10:00:00.000] [INFO ] [Splash] hi"}};
        QCOMPARE(server.send("POST", "/api/app/logs/", body, token).status, 201);
        // The log text has to be text; a number in its place is refused.
        QCOMPARE(server.send("POST", "/api/app/logs/", QJsonObject{{"logs", 5}}, token).status, 400);
        // The client id may be null, as above, but "7" as text is refused.
        QCOMPARE(
            server
                .send("POST", "/api/app/logs/", QJsonObject{{"logs", "x"}, {"quelta_client_id", "7"}}, token)
                .status,
            400);
        const auto uploads = server.control("GET", "logs").array();
        // Three uploads were sent and two refused, so just one may have been kept.
        QCOMPARE(uploads.size(), 1);
        QCOMPARE(uploads.first().toObject().value("username").toString(), QStringLiteral("veldra"));
        // The body must come back unchanged, with its null members still present.
        QCOMPARE(uploads.first().toObject().value("body").toObject(), body);
    }

    // ---- public endpoints and bad input --------------------------------------------------------
    void publicProbes() {
        // Clients take an empty 204 as a sign of open internet access; a captive portal would
        // answer with a page of its own.
        QCOMPARE(server.get("/generate_204").status, 204);
        const auto captive = server.get("/hotspot-detect.html");
        QCOMPARE(captive.status, 200);
        QVERIFY(captive.body.contains("Success"));
        // The test connects over the loopback interface, so this is the address the server sees.
        QCOMPARE(server.get("/ip?format=json").object().value("ip").toString(), QStringLiteral("127.0.0.1"));
        // Without the format parameter the answer is the bare address. The exact comparison rules
        // out a line end after it.
        QCOMPARE(server.get("/ip").body, QByteArray("127.0.0.1"));
        QCOMPARE(server.get("/api/ping/").status, 200);
    }

    // Requests that fail before or while they are read. Each has to get a JSON error with its own
    // status, and none may stop the server.
    void badInputGetsAJsonError_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::newRow("unknown path") << QByteArray("GET") << "/api/nothing/" << QByteArray() << 404;
        // The path exists with a slash at the end. Without it the answer is 404 and not a
        // redirect.
        QTest::newRow("missing trailing slash") << QByteArray("GET") << "/api/ping" << QByteArray() << 404;
        // The path is known but not for this method, hence 405 instead of 404.
        QTest::newRow("wrong method") << QByteArray("DELETE") << "/api/login/" << QByteArray() << 405;
        QTest::newRow("truncated json")
            << QByteArray("POST") << "/api/login/" << QByteArray("{\"username\": \"ve") << 400;
        // 5000 opened lists and none closed. The parser must give up with an error and not run out
        // of stack.
        QTest::newRow("deep nesting") << QByteArray("POST") << "/api/login/" << QByteArray(5000, '[') << 400;
        // Bytes that are neither JSON nor valid UTF-8, beginning with a zero byte.
        QTest::newRow("binary") << QByteArray("POST") << "/api/token/refresh/"
                                << QByteArray::fromHex("00fffe") << 400;
        // Spaces only, so the size is what the server must refuse: 413, not the 400 of a body that
        // is not JSON.
        QTest::newRow("2 MB body") << QByteArray("POST") << "/api/login/" << QByteArray(2 * 1024 * 1024, ' ')
                                   << 413;
        // Ten bytes above 1 MiB, 1048586 in all, which shows where the limit lies; the 2 MB row
        // alone would pass with a larger one.
        QTest::newRow("just over the limit")
            << QByteArray("POST") << "/api/login/" << QByteArray(1024 * 1024 + 10, ' ') << 413;
        QTest::newRow("unknown control path")
            << QByteArray("GET") << "/__control/nothing" << QByteArray() << 404;
    }
    void badInputGetsAJsonError() {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        const auto r = server.request(method, path, body, Headers{{"Content-Type", "application/json"}});
        QCOMPARE(r.status, status);
        QVERIFY2(!r.object().value("detail").toString().isEmpty(), r.body.constData());
        // A second request after each bad one shows that the process survived and still answers.
        QCOMPARE(server.get("/api/ping/").status, 200); // still serving
    }

    // Many clients at once on one account: every record and address stays unique.
    void concurrentRequestsKeepStateConsistent() {
        const QString token = tokenOf("quelta");
        // Used directly, because the harness calls are made one after another and would never
        // overlap.
        QNetworkAccessManager nam;
        QList<QNetworkReply *> replies;
        constexpr int n = 30;
        // Starts all 30 without waiting for an answer. Qt sends several to one host in parallel
        // and queues the rest, so creations overlap on the server.
        for (int i = 0; i < n; ++i) {
            QNetworkRequest req(server.url("/api/quelta/devices/15/clients/"));
            req.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
            req.setRawHeader("Authorization", "Bearer " + token.toLatin1());
            // Each name is different, "pc-0" to "pc-29", since a taken name would be refused with
            // 400.
            replies.append(
                nam.post(req, QJsonDocument(QJsonObject{{"vpn_client_name", QStringLiteral("pc-%1").arg(i)}})
                                  .toJson(QJsonDocument::Compact)));
        }
        // Keeps the event loop running while it waits, which the replies need in order to finish.
        // Twenty seconds is the upper limit.
        QTRY_VERIFY_WITH_TIMEOUT(
            std::all_of(replies.cbegin(), replies.cend(), [](auto *r) { return r->isFinished(); }), 20000);
        // A set drops duplicates, so its size shows whether two creations were given the same id.
        QSet<int> ids;
        for (auto *r : replies) {
            QCOMPARE(r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 201);
            ids.insert(QJsonDocument::fromJson(r->readAll()).object().value("id").toInt());
            r->deleteLater();
        }
        QCOMPARE(ids.size(), n);
        // The replies are due to be deleted, so their pointers must not stay in the list for the
        // second round.
        replies.clear();
        for (int id : std::as_const(ids)) {
            QNetworkRequest req(
                server.url(QStringLiteral("/api/quelta/devices/15/clients/%1/conf/").arg(id)));
            req.setRawHeader("Authorization", "Bearer " + token.toLatin1());
            replies.append(nam.get(req));
            // Both requests may arrive before a configuration exists. The one that comes second
            // has to wait for or find the same configuration and not make another.
            replies.append(nam.get(req)); // two downloads of the same client race
        }
        QTRY_VERIFY_WITH_TIMEOUT(
            std::all_of(replies.cbegin(), replies.cend(), [](auto *r) { return r->isFinished(); }), 20000);
        // Sixty answers are expected to hold 30 addresses: two downloads of a client share one,
        // and no two clients do.
        QSet<QString> addresses;
        // Keyed by address of the request, which contains the client id, so the second answer of a
        // pair finds the first.
        QHash<QString, QString> confByUrl;
        for (auto *r : replies) {
            QCOMPARE(r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
            const QString conf = QJsonDocument::fromJson(r->readAll()).object().value("conf").toString();
            const QString url = r->url().toString();
            if (confByUrl.contains(url))
                QCOMPARE(conf, confByUrl.value(url)); // both downloads got the same configuration
            confByUrl.insert(url, conf);
            addresses.insert(parseConf(conf).value("Interface.Address"));
            r->deleteLater();
        }
        // Fewer would mean that an address was given to two clients, and more that one client was
        // given two.
        QCOMPARE(addresses.size(), n);
        // The 30 new clients and the 2 seeded ones: 32, so no creation was lost.
        QCOMPARE(server.get("/api/quelta/clients/", token).array().size(), n + 2);
    }
};

// Runs the tests with a QCoreApplication, which gives them an event loop for the network without
// needing a display.
QTEST_GUILESS_MAIN(DevserverApiTest)
#include "devserver_api_test.moc"

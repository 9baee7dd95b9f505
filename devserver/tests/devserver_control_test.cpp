// The control API that tests use to produce failures, the Zorvik status
// socket, and the process life cycle of the dev server.
#include "harness/devserver_process.h"

#include <QSignalSpy>
#include <QTest>
#include <QWebSocket>

namespace {
using Headers = QList<QPair<QByteArray, QByteArray>>;

// A status socket with what it received; the test waits on it with QTRY_*.
struct StatusClient {
    // Both handlers below capture this, so a StatusClient has to stay where it was constructed.
    // The QWebSocket member already rules out copying.
    QWebSocket socket;
    QStringList messages;
    bool closed = false;
    // Stays -1 until the disconnected signal arrives, so a test should wait for closed before it
    // compares the code.
    int closeCode = -1;
    // Connects the handlers before opening, so that an early message or close is not missed. The
    // constructor returns before the handshake is done; results arrive while the event loop runs,
    // which the QTRY_* macros take care of.
    explicit StatusClient(const QString &base, const QString &token) {
        QObject::connect(&socket, &QWebSocket::textMessageReceived, &socket,
                         [this](const QString &m) { messages.append(m); });
        QObject::connect(&socket, &QWebSocket::disconnected, &socket, [this] {
            closed = true;
            closeCode = int(socket.closeCode());
        });
        // Host and port stay those of base, and the scheme is swapped to the WebSocket one. An
        // empty token still yields "?token=", which is how the "no token" case below is made.
        QUrl url(base + QStringLiteral("/ws/zorvik_status/?token=") + token);
        url.setScheme(QStringLiteral("ws"));
        socket.open(url);
    }
    // Needs at least one received message, so wait on messages.size() first. Text that is not a
    // JSON object comes back as an empty object, not as an error.
    QJsonObject last() const { return QJsonDocument::fromJson(messages.last().toUtf8()).object(); }
};
} // namespace

// One server process is started in initTestCase and shared by the tests, and init resets it before
// each of them, so no test may rely on what another left behind. A typical test plants a state
// through server.control, sends an ordinary request as a client would, and checks the answer.
// Tests that need other settings or have to stop the server start a process of their own.
class DevserverControlTest : public QObject {
    Q_OBJECT

    DevServerProcess server;

    // Logs in afresh on each call, relying on the seeded passwords being the user name plus
    // "-pass". "quelta", for example, logs in with "quelta-pass".
    QString tokenOf(const QString &user) { return server.login(user, user + QStringLiteral("-pass")).access; }

private slots:
    // When this fails, Qt Test runs none of the test functions, so a server that did not start is
    // reported once with its own error text.
    void initTestCase() {
        QString error;
        QVERIFY2(server.start(&error), qPrintable(error));
    }
    // Runs before each test function and before each data row. The reset also ends the sessions,
    // so a token has to be fetched inside the test that uses it.
    void init() { QCOMPARE(server.control("POST", "reset").status, 200); }

    void plantedStatusForTheNextRequests() {
        // With a count of 2 the fault answers the first two pings with 503 and is then used up, so
        // the third ping gets the normal 200. The object given as body becomes the JSON answer.
        const auto added =
            server.control("POST", "faults",
                           QJsonObject{{"path", "/api/ping/"},
                                       {"status", 503},
                                       {"count", 2},
                                       {"body", QJsonObject{{"detail", "down for maintenance"}}}});
        QCOMPARE(added.status, 201);
        auto r = server.get("/api/ping/");
        QCOMPARE(r.status, 503);
        QCOMPARE(r.object().value("detail").toString(), QStringLiteral("down for maintenance"));
        QCOMPARE(server.get("/api/ping/").status, 503);
        QCOMPARE(server.get("/api/ping/").status, 200);
    }

    // Each row names a transform, the content type it must produce, a text that proves the rewrite
    // and a text that would remain if it had not happened.
    void faultsRewriteConfigurationAnswers_data() {
        QTest::addColumn<QString>("transform");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QString>("mustHave");
        QTest::addColumn<QString>("mustNotHave");
        QTest::newRow("empty conf") << "empty_conf" << QByteArray("application/json") << R"("conf":"")"
                                    << "PrivateKey";
        QTest::newRow("plain text") << "plain_conf" << QByteArray("text/plain") << "[Interface]\nPrivateKey"
                                    << "\"conf\"";
        // The search is case-sensitive, so "allowedips =" and "AllowedIPs" tell the rewritten and
        // the original spelling apart.
        QTest::newRow("lower-case keys")
            << "lower_case_keys" << QByteArray("application/json") << "allowedips ="
            << "AllowedIPs";
    }
    void faultsRewriteConfigurationAnswers() {
        QFETCH(QString, transform);
        QFETCH(QByteArray, contentType);
        QFETCH(QString, mustHave);
        QFETCH(QString, mustNotHave);
        const QString token = tokenOf(QStringLiteral("quelta"));
        const QString path = QStringLiteral("/api/quelta/devices/15/clients/101/conf/");
        // No count is given, so the fault applies to a single request. The second download at the
        // end depends on that.
        QCOMPARE(
            server.control("POST", "faults", QJsonObject{{"path", path}, {"transform", transform}}).status,
            201);
        const auto r = server.get(path, token);
        QCOMPARE(r.status, 200);
        // Compares the start of the header, because a charset parameter may follow the media type.
        QVERIFY2(r.header("Content-Type").startsWith(contentType), r.header("Content-Type").constData());
        // Inside JSON the line breaks of the configuration are escaped as a backslash and an n.
        // Turning them into real ones lets an expected text span lines in both forms and keeps a
        // failure message readable.
        const QString body =
            r.header("Content-Type").startsWith("text/plain")
                ? QString::fromUtf8(r.body)
                : QString::fromUtf8(r.body).replace(QStringLiteral("\\n"), QStringLiteral("\n"));
        QVERIFY2(body.contains(mustHave), qPrintable(body));
        QVERIFY2(!body.contains(mustNotHave), qPrintable(body));
        // Once only: the next download is the real one again.
        QVERIFY(
            server.get(path, token).object().value("conf").toString().contains(QLatin1String("PrivateKey")));
    }

    void seededBigServerListsItsClientsOnSeveralPages() {
        const QString token = tokenOf(QStringLiteral("quelta-big"));
        QString next = QStringLiteral("/api/quelta/clients/");
        QStringList names;
        int pages = 0;
        // The limit of 10 ends the loop if the server keeps naming a next page. On the last page
        // next is null or absent, toString gives an empty string, and the loop stops.
        while (!next.isEmpty() && pages < 10) {
            const auto r = server.get(next, token);
            QCOMPARE(r.status, 200);
            for (const auto &c : r.object().value("results").toArray())
                names << c.toObject().value("vpn_client_name").toString();
            next = r.object().value("next").toString();
            ++pages;
        }
        // Five names must arrive on three pages in exactly this order, so a skipped, repeated or
        // reordered client fails the comparison.
        QCOMPARE(pages, 3);
        QCOMPARE(names, (QStringList{"desktop", "laptop", "tablet", "guest-phone", "nas"}));
        // The plain account keeps its two clients in one bare list.
        QCOMPARE(server.get(QStringLiteral("/api/quelta/clients/"), tokenOf(QStringLiteral("quelta")))
                     .array()
                     .size(),
                 2);
    }

    void faultsMatchMethodAndPrefix() {
        // The trailing star makes the path a prefix, so both the clients and the settings address
        // are hit. The method limits the fault to GET, which is why the PATCH to the same settings
        // address still succeeds. A count of -1 keeps the fault until it is deleted.
        server.control(
            "POST", "faults",
            QJsonObject{{"path", "/api/quelta/*"}, {"method", "GET"}, {"status", 500}, {"count", -1}});
        const QString token = tokenOf("quelta");
        QCOMPARE(server.get("/api/quelta/clients/", token).status, 500);
        QCOMPARE(server.get("/api/quelta/settings/", token).status, 500);
        QCOMPARE(
            server.send("PATCH", "/api/quelta/settings/", QJsonObject{{"auto_updates", false}}, token).status,
            200);
        // Two requests have used the fault by now and it is still listed, which shows that -1 does
        // not count down.
        QCOMPARE(server.control("GET", "faults").array().size(), 1);
        QCOMPARE(server.control("DELETE", "faults").status, 204);
        QCOMPARE(server.get("/api/quelta/clients/", token).status, 200);
    }

    void closedConnectionGivesNoAnswer() {
        // Qt's network access retries once when a reused keep-alive connection
        // closes without an answer, so the fault lasts until it is cleared.
        server.control("POST", "faults",
                       QJsonObject{{"path", "/api/login/"}, {"close", true}, {"count", -1}});
        const auto r = server.send("POST", "/api/login/",
                                   QJsonObject{{"username", "veldra"}, {"password", "veldra-pass"}});
        // Status 0 means that no HTTP answer arrived at all; the network error tells a closed
        // connection from a time-out.
        QCOMPARE(r.status, 0);
        QCOMPARE(r.error, QNetworkReply::RemoteHostClosedError);
        // The fault has no end of its own, so it must be cleared before the login below can show
        // that the server still works.
        server.control("DELETE", "faults");
        QVERIFY(!server.login("veldra", "veldra-pass").access.isEmpty());
    }

    // A delay longer than the client's limit ends in the client's time-out;
    // the answer written after the client left must not hurt the server.
    void delayedAnswerOutlastsTheClient() {
        server.control("POST", "faults", QJsonObject{{"path", "/api/ping/"}, {"delay_ms", 1500}});
        // The last argument is the client's limit of 200 ms, well below the planted 1500 ms, so
        // the client cancels first.
        const auto r = server.request("GET", "/api/ping/", {}, {}, 200);
        QCOMPARE(r.status, 0);
        QCOMPARE(r.error, QNetworkReply::OperationCanceledError);
        // The client gives up after about 200 ms, so waiting 1800 ms more reaches roughly 2000 ms,
        // past the 1500 ms at which the answer is due.
        QTest::qWait(1800); // the late answer fires at a closed socket
        QVERIFY(server.isRunning());
        QCOMPARE(server.get("/api/ping/").status, 200);
    }

    void delayThenPlantedStatus() {
        // Delay and status work together in one fault. A string body is sent as it stands, without
        // JSON quotes, unlike the object body used for the ping above.
        server.control("POST", "faults",
                       QJsonObject{{"path", "/api/account-status/"},
                                   {"delay_ms", 100},
                                   {"status", 502},
                                   {"body", "<html>bad gateway</html>"}});
        const auto r = server.get("/api/account-status/", tokenOf("veldra"));
        QCOMPARE(r.status, 502);
        QCOMPARE(r.body, QByteArray("<html>bad gateway</html>"));
    }

    void expiringTokensDrivesTheRefreshPath() {
        const auto s = server.login("veldra", "veldra-pass", "dev-1");
        // Without a kind the access token expires and the refresh token stays usable, as the
        // refresh below shows. The count is exactly 1 because init's reset ended the sessions of
        // earlier tests.
        QCOMPARE(server.control("POST", "expire", QJsonObject{{"username", "veldra"}})
                     .object()
                     .value("expired")
                     .toInt(),
                 1);
        QCOMPARE(server.get("/api/account-status/", s.access).status, 401);
        const auto r = server.send("POST", "/api/token/refresh/",
                                   QJsonObject{{"refresh", s.refresh}, {"device_id", "dev-1"}});
        QCOMPARE(r.status, 200);
        // Expiring the refresh token too sends the client back to the login page.
        QCOMPARE(
            server.control("POST", "expire", QJsonObject{{"username", "veldra"}, {"kind", "all"}}).status,
            200);
        // Uses the refresh token from the previous answer rather than s.refresh, so the newest
        // token is the one shown to be expired.
        QCOMPARE(
            server.send("POST", "/api/token/refresh/", QJsonObject{{"refresh", r.object().value("refresh")}})
                .status,
            401);
        // A well-formed request for a token the server does not know gets 404; malformed ones get
        // 400, see controlRefusesNonsense.
        QCOMPARE(server.control("POST", "expire", QJsonObject{{"token", "unknown"}}).status, 404);
    }

    void resetRestoresTheSeed() {
        const QString token = tokenOf("quelta");
        QCOMPARE(server
                     .request("DELETE", "/api/quelta/devices/15/clients/101/", {},
                              Headers{{"Authorization", "Bearer " + token.toLatin1()}})
                     .status,
                 204);
        // Confirms that the deletion took effect. Without this, finding two clients after the
        // reset would prove nothing.
        QCOMPARE(server.get("/api/quelta/clients/", token).array().size(), 1);
        QCOMPARE(server.control("POST", "reset").status, 200);
        QCOMPARE(server.get("/api/quelta/clients/", token).status, 401); // sessions are gone too
        QCOMPARE(server.get("/api/quelta/clients/", tokenOf("quelta")).array().size(), 2);
    }

    void journalRecordsRequestsWithoutPasswords() {
        // Empties the journal first, so that the login below is the one entry the filtered query
        // returns.
        server.control("DELETE", "requests");
        // Uses the raw request call to control the exact body and to send an Accept-Language
        // header that can be looked for afterwards.
        server.request("POST", "/api/login/",
                       R"({"username":"veldra","password":"veldra-pass","device_id":"d","platform":"linux"})",
                       Headers{{"Content-Type", "application/json"}, {"Accept-Language", "gl"}});
        const auto entries = server.request("GET", "/__control/requests?path=/api/login/").array();
        QCOMPARE(entries.size(), 1);
        const auto e = entries.first().toObject();
        // The password's value must be gone while the rest of the body is kept, so both are
        // checked: an entry with an empty body would pass the first check but not the second.
        QVERIFY(!e.value("body").toString().contains(QLatin1String("veldra-pass")));
        QVERIFY(e.value("body").toString().contains(QLatin1String("\"device_id\"")));
        bool sawLanguage = false;
        // Headers are recorded as pairs of name and value. Names are compared without regard to
        // case, since HTTP allows either spelling and the client library may change it.
        for (const auto &h : e.value("headers").toArray())
            sawLanguage |=
                h.toArray().at(0).toString().compare("Accept-Language", Qt::CaseInsensitive) == 0 &&
                h.toArray().at(1).toString() == QLatin1String("gl");
        QVERIFY(sawLanguage);
    }

    // Each row is the control path and a body with one thing wrong. "both" is refused as a kind
    // although "all" is accepted elsewhere, and close code 5 is refused where 4001 works.
    void controlRefusesNonsense_data() {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QJsonObject>("body");
        QTest::newRow("fault without path") << "faults" << QJsonObject{{"status", 500}};
        QTest::newRow("unknown setting") << "settings" << QJsonObject{{"token_ttl", 5}};
        QTest::newRow("negative ttl") << "settings" << QJsonObject{{"access_token_ttl_s", -1}};
        QTest::newRow("bad expiry kind") << "expire" << QJsonObject{{"username", "veldra"}, {"kind", "both"}};
        QTest::newRow("bad close code") << "ws/close" << QJsonObject{{"code", 5}};
        QTest::newRow("nothing to send") << "ws/send" << QJsonObject{};
    }
    void controlRefusesNonsense() {
        QFETCH(QString, what);
        QFETCH(QJsonObject, body);
        QCOMPARE(server.control("POST", what, body).status, 400);
    }

    // ---- the status socket ---------------------------------------------------------------------
    void statusSocketSendsStatusAndFollowsChanges() {
        const QString token = tokenOf("zorvik");
        StatusClient ws(server.baseUrl(), token);
        // The first message comes unasked after connecting. From here each step is expected to add
        // one message, and waiting for the exact count ties every check to the step that caused
        // it.
        QTRY_COMPARE_WITH_TIMEOUT(ws.messages.size(), 1, 5000);
        QCOMPARE(ws.last().value("type").toString(), QStringLiteral("status"));
        QVERIFY(ws.last().value("payload").isObject());
        QCOMPARE(ws.last().value("payload").toObject().value("connected").toBool(), true);
        QCOMPARE(server.send("POST", "/api/zorvik/disconnect/", {}, token).status, 200);
        QTRY_COMPARE_WITH_TIMEOUT(ws.messages.size(), 2, 5000);
        QCOMPARE(ws.last().value("payload").toObject().value("connected").toBool(), false);
        // Changes the account behind the client's back; the open socket must still hear of it,
        // just as it did after the client's own disconnect request.
        server.control("POST", "account", QJsonObject{{"username", "zorvik"}, {"zorvik_connected", true}});
        QTRY_COMPARE_WITH_TIMEOUT(ws.messages.size(), 3, 5000);
        // Raw and odd messages for the client's parse-error paths.
        QCOMPARE(server
                     .control("POST", "ws/send",
                              QJsonObject{{"username", "zorvik"}, {"payload", QJsonArray{1, 2}}})
                     .object()
                     .value("sent")
                     .toInt(),
                 1);
        QTRY_COMPARE_WITH_TIMEOUT(ws.messages.size(), 4, 5000);
        QVERIFY(ws.last().value("payload").isArray());
        // With text the message goes out without the type and payload envelope, and without a
        // username it is not limited to one account.
        server.control("POST", "ws/send", QJsonObject{{"text", "not json"}});
        QTRY_COMPARE_WITH_TIMEOUT(ws.messages.size(), 5, 5000);
        // Compares the raw text, because last() would turn invalid JSON into an empty object and
        // hide what was received.
        QCOMPARE(ws.messages.last(), QStringLiteral("not json"));
    }

    // The data function runs before init, whose reset would end a session created here. The
    // expired row therefore carries a marker that the test replaces with a freshly issued and then
    // expired token.
    void statusSocketChecksTheToken_data() {
        QTest::addColumn<QString>("token");
        QTest::newRow("no token") << QString();
        QTest::newRow("unknown token") << QStringLiteral("forged");
        QTest::newRow("expired token") << QStringLiteral("$EXPIRED");
    }
    void statusSocketChecksTheToken() {
        QFETCH(QString, token);
        if (token == QLatin1String("$EXPIRED")) {
            token = tokenOf("zorvik");
            server.control("POST", "expire", QJsonObject{{"token", token}});
        }
        StatusClient ws(server.baseUrl(), token);
        // A refusal may show as a failed handshake or as a close after connecting, so either one
        // ends the wait. UnknownSocketError is the value before an error has occurred.
        QTRY_VERIFY_WITH_TIMEOUT(ws.closed || ws.socket.error() != QAbstractSocket::UnknownSocketError, 5000);
        QVERIFY(ws.messages.isEmpty());
        QCOMPARE(server.control("GET", "ws").object().value("open").toInt(), 0);
    }

    void statusSocketsCanBeClosed() {
        StatusClient a(server.baseUrl(), tokenOf("zorvik"));
        StatusClient b(server.baseUrl(), tokenOf("veldra"));
        // The macro repeats the control request until both sockets are counted. Closing earlier
        // could find fewer sockets and make the counts below fail by chance.
        QTRY_COMPARE_WITH_TIMEOUT(server.control("GET", "ws").object().value("open").toInt(), 2, 5000);
        const auto r = server.control(
            "POST", "ws/close", QJsonObject{{"username", "zorvik"}, {"code", 4001}, {"reason", "test"}});
        QCOMPARE(r.object().value("closed").toInt(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(a.closed, 5000);
        QCOMPARE(a.closeCode, 4001);
        // Checked after a's close has arrived, to show that the username limited the command to
        // one account.
        QVERIFY(!b.closed);
        // Without a username the command closes what is left. The count is 1 and not 2 because a
        // has already gone.
        QCOMPARE(server.control("POST", "ws/close", {}).object().value("closed").toInt(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(b.closed, 5000);
    }

    void statusSocketUpgradeCanBeRefused() {
        // The fault's path is given without the query, yet it matches the socket's address with
        // its token. It serves for one upgrade, so the second client connects normally.
        server.control("POST", "faults", QJsonObject{{"path", "/ws/zorvik_status/"}, {"status", 503}});
        StatusClient ws(server.baseUrl(), tokenOf("zorvik"));
        QTRY_VERIFY_WITH_TIMEOUT(ws.closed || ws.socket.error() != QAbstractSocket::UnknownSocketError, 5000);
        QVERIFY(ws.messages.isEmpty());
        StatusClient again(server.baseUrl(), tokenOf("zorvik"));
        QTRY_COMPARE_WITH_TIMEOUT(again.messages.size(), 1, 5000);
    }

    // ---- process -------------------------------------------------------------------------------
    void controlApiIsOffByDefault() {
        // A separate process, since the shared one must keep its control API for the other tests.
        // The control addresses answer 404 here while the ordinary ping works.
        DevServerProcess plain(QJsonObject{{"control_api", false}});
        QString error;
        QVERIFY2(plain.start(&error), qPrintable(error));
        QCOMPARE(plain.control("POST", "reset").status, 404);
        QCOMPARE(plain.control("GET", "accounts").status, 404);
        QCOMPARE(plain.get("/api/ping/").status, 200);
    }

    void stopsCleanlyOnSigterm() {
        // Stopping ends the process, so this test must not use the shared server.
        DevServerProcess other;
        QString error;
        QVERIFY2(other.start(&error), qPrintable(error));
        StatusClient ws(other.baseUrl(), other.login("zorvik", "zorvik-pass").access);
        // Waits for the first message so that the socket is really open when the server is told to
        // stop.
        QTRY_COMPARE_WITH_TIMEOUT(ws.messages.size(), 1, 5000);
        QCOMPARE(other.stop(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(ws.closed, 5000);
    }

    void refusesBadStartArguments_data() {
        QTest::addColumn<QStringList>("args");
        // The port and host rows pass the real seed file, so the argument named by the row is the
        // one thing wrong. 70000 lies above 65535, the highest port.
        QTest::newRow("no seed") << QStringList{"--port", "0"};
        QTest::newRow("missing seed file") << QStringList{"--port", "0", "--seed", "/nonexistent/seed.json"};
        QTest::newRow("bad port") << QStringList{"--port", "70000", "--seed", QUELTA_DEVSERVER_SEED};
        QTest::newRow("bad host") << QStringList{"--port",  "0",      "--host",
                                                 "example", "--seed", QUELTA_DEVSERVER_SEED};
    }
    void refusesBadStartArguments() {
        QFETCH(QStringList, args);
        // Starts the program directly instead of through the harness, because the exit code and
        // both output streams are what is tested.
        QProcess p;
        p.start(QStringLiteral(QUELTA_DEVSERVER_BIN), args);
        // A server that accepted the arguments would keep running and fail here after 10 seconds.
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 2);
        QVERIFY(p.readAllStandardOutput().isEmpty());
        QVERIFY(!p.readAllStandardError().isEmpty());
    }
};

QTEST_GUILESS_MAIN(DevserverControlTest)
#include "devserver_control_test.moc"

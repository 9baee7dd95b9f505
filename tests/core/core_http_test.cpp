// The one HTTP client: transport failures keep the words screens map to
// messages, every status is an answer, oversized bodies are refused; and the
// JSON helpers that every parser builds on.
#include "core/errors.h"
#include "core/http.h"
#include "core_http_failure.h"
#include "support/await.h"
#include "support/fakes.h"
#include "support/silent_server.h"
#include "support/stub_server.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <vector>

using namespace std::chrono_literals;

// Runs the HTTP client against small servers on this machine and checks what its callers get: an
// answer with status and body, or an error text. The network tests set up a server, await the task
// that Http::get or Http::send returns, and compare the answer with what the server was told to
// send; where a failure is due, the task goes to failureOf instead. Each test, and each row of a
// data table, runs with its own TestPlatform. The JSON tests need no server and call the json
// helpers on fixed input.
class CoreHttpTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before every test and every data row, and cleanup after each one, so a
    // setting changed by one test is changed on a platform object that goes away with it.
    void init() { platform = std::make_unique<TestPlatform>(); }
    void cleanup() { platform.reset(); }

    void timeoutSaysTimeout() {
        SilentServer silent;
        const QString text = failureOf(Http::get(QUrl(silent.baseUrl() + "/slow"), {}, 150ms));
        QVERIFY2(text.contains(QLatin1String("timeout")), qPrintable(text));
    }

    void refusedConnectionSaysSo() {
        // The port is asked for at run time, since a fixed number might be in use on the machine
        // that runs the test.
        const QUrl url(QStringLiteral("http://127.0.0.1:%1/x").arg(closedPort()));
        const QString text = failureOf(Http::get(url, {}, 3000ms));
        QVERIFY2(text.contains(QLatin1String("Connection refused")), qPrintable(text));
    }

    void unknownHostSaysFailedHostLookup() {
        // The .invalid top-level domain is reserved and never resolves, so the lookup fails with
        // or without a network.
        const QString text = failureOf(Http::get(QUrl("http://no-such-host.invalid/"), {}, 5000ms));
        QVERIFY2(text.contains(QLatin1String("Failed host lookup")), qPrintable(text));
    }

    void everyStatusIsAnAnswer_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("200") << 200 << QByteArray(R"({"ok":true})");
        QTest::newRow("204 no body") << 204 << QByteArray();
        QTest::newRow("401") << 401 << QByteArray("nope");
        QTest::newRow("404") << 404 << QByteArray("<html>missing</html>");
        QTest::newRow("500") << 500 << QByteArray("boom");
        QTest::newRow("503") << 503 << QByteArray();
    }
    void everyStatusIsAnAnswer() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        StubServer server;
        server.on("POST", "/api/x/", StubServer::Reply{status, body});
        HttpHeaders h;
        h.add("Content-Type", "application/json").add("X-Service", "veldra");
        const HttpResponse r =
            test::await(Http::send("POST", QUrl(server.baseUrl() + "/api/x/"), h, R"({"a":1})", 3000ms));
        QCOMPARE(r.status, status);
        QCOMPARE(r.body, body);
        // Only 200 and 204 among the rows count as ok. The other statuses still arrive as a normal
        // answer with their body and do not throw.
        QCOMPARE(r.ok(), status >= 200 && status <= 299);
        // One request for every status: not even a 503 leads to a second attempt.
        QCOMPARE(server.requests.size(), 1);
        QCOMPARE(server.requests[0].headers.value("x-service"), QByteArray("veldra"));
        QCOMPARE(server.requests[0].body, QByteArray(R"({"a":1})"));
    }

    void oversizedBodyIsRefused() {
        StubServer server;
        // 1024 bytes past the limit, so the refusal is due to the size and not to anything else in
        // the answer.
        server.on("GET", "/big",
                  StubServer::Reply{200, QByteArray(Http::kMaxBodyBytes + 1024, 'x'), "text/plain"});
        server.on("GET", "/fits", StubServer::Reply{200, QByteArray(1024 * 1024, 'y'), "text/plain"});
        const QString text = failureOf(Http::get(QUrl(server.baseUrl() + "/big"), {}, 20000ms));
        QVERIFY2(text.contains(QLatin1String("too large")), qPrintable(text));
        // A large body under the limit still arrives whole.
        const HttpResponse r = test::await(Http::get(QUrl(server.baseUrl() + "/fits"), {}, 20000ms));
        QCOMPARE(r.body.size(), 1024 * 1024);
    }

    // Every tunnel change forgets the kept-alive connections. The requests
    // already under way (internet probe, public address, countries) must
    // finish with their real answer, not stall until their time-out, and the
    // next requests work on fresh connections.
    void forgettingKeptConnectionsSparesRequestsInFlight_data() {
        QTest::addColumn<int>("inFlight");
        QTest::newRow("one request in flight") << 1;
        QTest::newRow("three requests in flight") << 3;
    }
    void forgettingKeptConnectionsSparesRequestsInFlight() {
        QFETCH(int, inFlight);
        StubServer server;
        server.on("GET", "/slow", StubServer::Reply{200, "slow", "text/plain", 300});
        server.on("GET", "/fast", StubServer::Reply{200, "fast", "text/plain"});
        const QUrl slow(server.baseUrl() + "/slow"), fast(server.baseUrl() + "/fast");
        QCOMPARE(test::await(Http::get(fast, {}, 3000ms)).status, 200); // a connection to keep
        std::vector<QCoro::Task<HttpResponse>> running;
        // A QCoro task starts running when it is created, not when it is awaited, so all the
        // requests are under way after this loop.
        for (int i = 0; i < inFlight; ++i)
            running.push_back(Http::get(slow, {}, 3000ms));
        // Runs the event loop until the server has seen every request. Without this wait the
        // connections could be forgotten before the requests had gone out, and the test would
        // prove nothing.
        QTRY_COMPARE(server.requestsTo("/slow").size(), inFlight);
        Http::forgetKeptConnections();
        // The task is moved out because it cannot be copied. While one is awaited the event loop
        // also serves the others.
        for (auto &task : running) {
            const HttpResponse r = test::await(std::move(task));
            QCOMPARE(r.status, 200);
            QCOMPARE(r.body, QByteArray("slow"));
        }
        Http::forgetKeptConnections(); // again with nothing in flight
        QCOMPARE(test::await(Http::get(fast, {}, 3000ms)).body, QByteArray("fast"));
    }

    void apiUrlFollowsTheSetting() {
        // The base has no slash at its end and the path begins with one, so the two join without a
        // doubled or missing slash.
        platform->settings->apiBaseUrl = QStringLiteral("http://127.0.0.1:8123");
        QCOMPARE(Http::apiUrl("/api/ping/").toString(), QStringLiteral("http://127.0.0.1:8123/api/ping/"));
    }

    void tryParse_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("parsed");
        // Rows that do not parse carry 0, which is not compared. It equals QJsonValue::Null, so
        // the parsed column is what tells a failure from a valid null.
        QTest::addColumn<int>("type"); // QJsonValue::Type when parsed
        QTest::newRow("empty") << QByteArray() << false << 0;
        QTest::newRow("blanks") << QByteArray("  \n ") << false << 0;
        QTest::newRow("html") << QByteArray("<html>502 Bad Gateway</html>") << false << 0;
        QTest::newRow("truncated object") << QByteArray("{\"token\": \"ab") << false << 0;
        // Putting brackets around the text, to allow bare values, would turn this into the valid
        // list [1, 2]. It must still be refused, as must the next row, which would close such a
        // bracket early.
        QTest::newRow("two values") << QByteArray("1, 2") << false << 0;
        QTest::newRow("bracket smuggling") << QByteArray("1],[2") << false << 0;
        QTest::newRow("trailing garbage") << QByteArray(R"({"a":1} x)") << false << 0;
        QTest::newRow("object") << QByteArray(R"( {"a":1} )") << true << int(QJsonValue::Object);
        QTest::newRow("list") << QByteArray("[1,2]") << true << int(QJsonValue::Array);
        // QJsonValue has a single number type, so a whole number is a Double too.
        QTest::newRow("number") << QByteArray("42") << true << int(QJsonValue::Double);
        QTest::newRow("text") << QByteArray(R"("hi")") << true << int(QJsonValue::String);
        QTest::newRow("null") << QByteArray("null") << true << int(QJsonValue::Null);
        QTest::newRow("bool") << QByteArray("false") << true << int(QJsonValue::Bool);
    }
    void tryParse() {
        QFETCH(QByteArray, text);
        QFETCH(bool, parsed);
        QFETCH(int, type);
        const auto v = json::tryParse(text);
        QCOMPARE(v.has_value(), parsed);
        if (parsed) QCOMPARE(int(v->type()), type);
    }

    void tryParseSurvivesHugeAndDeepInput() {
        // Only opening brackets, 100000 of them: the helper has to give up with no value and must
        // not exhaust the stack on the nesting.
        QByteArray deep(100000, '[');
        QVERIFY(!json::tryParse(deep).has_value());
        // 4 MiB of text, 4194304 characters between two quotes, which must come back in full.
        QByteArray huge = "\"" + QByteArray(4 * 1024 * 1024, 'a') + "\"";
        const auto v = json::tryParse(huge);
        QVERIFY(v && v->isString());
        QCOMPARE(v->toString().size(), 4 * 1024 * 1024);
    }

    void asText_data() {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("expected"); // "<absent>" for none
        QTest::newRow("text") << QJsonValue("abc") << "abc";
        // Empty text is a value of its own and must not be taken for an absent one, unlike null
        // and undefined below.
        QTest::newRow("empty text") << QJsonValue("") << "";
        QTest::newRow("integer") << QJsonValue(3) << "3";
        QTest::newRow("negative integer") << QJsonValue(-12) << "-12";
        // A double without a fraction loses its point: 5.0 reads as "5", while 3.5 stays "3.5".
        QTest::newRow("integral double") << QJsonValue(5.0) << "5";
        QTest::newRow("fraction") << QJsonValue(3.5) << "3.5";
        QTest::newRow("true") << QJsonValue(true) << "true";
        QTest::newRow("false") << QJsonValue(false) << "false";
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << "<absent>";
        QTest::newRow("undefined") << QJsonValue(QJsonValue::Undefined) << "<absent>";
        QTest::newRow("list") << QJsonValue(QJsonArray{1, "a"}) << R"([1,"a"])";
        QTest::newRow("object") << QJsonValue(QJsonObject{{"k", "v"}}) << R"({"k":"v"})";
    }
    void asText() {
        QFETCH(QJsonValue, value);
        QFETCH(QString, expected);
        // The helper returns an optional; the marker stands in for an empty one so that both cases
        // fit a single comparison.
        QCOMPARE(json::asText(value).value_or(QStringLiteral("<absent>")), expected);
    }

    void orderedKeepsMemberOrderAndEscapes() {
        // "zeta" comes before "alpha" on purpose: QJsonObject sorts its keys, so a helper that
        // went through one would put "alpha" first.
        const QByteArray out = json::ordered({{"zeta", "a\"b\\c\n"},
                                              {"alpha", 1},
                                              {"mid", QJsonValue(QJsonValue::Null)},
                                              {"list", QJsonArray{"x", true}},
                                              {"ñ", "ü €"}});
        QCOMPARE(out,
                 QByteArray("{\"zeta\":\"a\\\"b\\\\c\\n\",\"alpha\":1,\"mid\":null,\"list\":[\"x\",true],"
                            "\"\xc3\xb1\":\"\xc3\xbc \xe2\x82\xac\"}"));
        // It is valid JSON that decodes to the same members.
        const auto back = QJsonDocument::fromJson(out).object();
        QCOMPARE(back.value("zeta").toString(), QStringLiteral("a\"b\\c\n"));
        QCOMPARE(back.size(), 5);
        QCOMPARE(json::ordered({}), QByteArray("{}"));
    }

private:
    // Set by init and released by cleanup, so it is null between tests.
    std::unique_ptr<TestPlatform> platform;
};

QTEST_GUILESS_MAIN(CoreHttpTest)
#include "core_http_test.moc"

// The HTTP client on the wire: the bytes a request puts on a connection (only
// the caller's headers, in order: a back end must not see a language or an
// agent nobody asked for), how answers are framed, kept-alive connections,
// redirects and TLS.
#include "core/errors.h"
#include "core/http.h"
#include "core/http_response_parser.h"
#include "core_http_failure.h"
#include "core_raw_server.h"
#include "core_tls_server.h"
#include "quelta/quelta_http.h"
#include "support/await.h"
#include "support/fakes.h"
#include "veldra/veldra_service.h"
#include "zorvik/zorvik_service.h"

#include <QtTest>

using namespace std::chrono_literals;

// Checks the HTTP client at the level of bytes and connections. Most tests script a local
// RawServer with the answers it gives in turn, send requests through Http::get or Http::send, and
// then look at both ends: the answer, or the error text from failureOf, and the requests and
// connections the server recorded. The client keeps idle connections from one request to the next,
// which all tests share, so init drops them first; the connection counts rely on that. One test
// feeds the parser directly, and the TLS test makes its own certificates.
Q_DECLARE_METATYPE(HttpHeaders)

namespace {

// Cuts raw into pieces of size bytes, the last one shorter if need be: 8 bytes by 3 give 3, 3 and
// 2. The size must be above zero, or the loop would not advance.
QList<QByteArray> inPiecesOf(const QByteArray &raw, int size) {
    QList<QByteArray> pieces;
    for (qsizetype i = 0; i < raw.size(); i += size)
        pieces.append(raw.mid(i, size));
    return pieces;
}

// Two chunks, of 5 and 7 bytes, make the 12 bytes "hello, world". The second size line has an
// extension and a trailer follows the last chunk, so one answer covers all the parts of chunked
// framing.
const QByteArray kChunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nX-First: 1\r\n\r\n"
                            "5\r\nhello\r\n"
                            "7;ext=1\r\n, world\r\n"
                            "0\r\nX-Trailer: t\r\n\r\n";
} // namespace

class CoreHttpWireTest : public QObject {
    Q_OBJECT
private slots:
    // One platform serves the whole run, as no test here changes anything on it.
    void initTestCase() { platform = std::make_unique<TestPlatform>(); }
    void cleanupTestCase() { platform.reset(); }
    // Runs before every test and data row, so that each begins without a kept connection and its
    // first request has to open one.
    void init() { Http::forgetKeptConnections(); }

    // Each row is the header set a real caller builds. The request must carry
    // the request line, Host, exactly those headers in that order, and a
    // length when there is a body: no language, agent, encoding or
    // connection header of the client's own.
    void requestCarriesExactlyTheCallersHeaders_data() {
        QTest::addColumn<QByteArray>("method");
        // HttpHeaders can be a column only because of the Q_DECLARE_METATYPE at the top of the
        // file, which has to stand outside any namespace.
        QTest::addColumn<HttpHeaders>("headers");
        QTest::addColumn<QByteArray>("body");
        // The rows call the builders the services use. Their result is both sent and used to build
        // the expected text, so this test checks what the client does with headers, not which ones
        // a service picks.
        QTest::newRow("Veldra service (language and agent given)")
            << QByteArray("GET") << VeldraService::_buildBaseHeaders(QStringLiteral("tok")) << QByteArray();
        QTest::newRow("Quelta settings update, with a body")
            << QByteArray("PATCH")
            << QueltaHttp::headers(QueltaHttp::HeaderSet::D, QStringLiteral("tok"), QStringLiteral("de"))
            << QByteArray(R"({"dns":"1.1.1.1"})");
        QTest::newRow("Quelta configuration download (Authorization only)")
            << QByteArray("GET")
            << QueltaHttp::headers(QueltaHttp::HeaderSet::C, QStringLiteral("tok"), std::nullopt)
            << QByteArray();
        QTest::newRow("Zorvik service")
            << QByteArray("GET") << ZorvikService::_headers(std::nullopt, QStringLiteral("tok"))
            << QByteArray();
        QTest::newRow("sign-in (Content-Type only)")
            << QByteArray("POST") << HttpHeaders().add("Content-Type", "application/json")
            << QByteArray(R"({"username":"a","password":"b"})");
        QTest::newRow("resend verification: POST without a body says length 0")
            << QByteArray("POST")
            << HttpHeaders().add("Authorization", "Bearer tok").add("Content-Type", "application/json")
            << QByteArray();
        QTest::newRow("connectivity probe (no headers)")
            << QByteArray("GET") << HttpHeaders() << QByteArray();
    }
    void requestCarriesExactlyTheCallersHeaders() {
        QFETCH(QByteArray, method);
        QFETCH(HttpHeaders, headers);
        QFETCH(QByteArray, body);
        // Without a script the server answers by itself; the test relies on that being a 200.
        RawServer server;
        const HttpResponse r =
            test::await(Http::send(method, QUrl(server.url("/api/x/?a=1&b=%20")), headers, body, 3000ms));
        QCOMPARE(r.status, 200);
        QCOMPARE(server.requests.size(), 1);

        // The whole head is rebuilt byte for byte. The query must go out as given, with %20 still
        // encoded, and Host names the port because it is not the default one.
        QByteArray expected =
            method + " /api/x/?a=1&b=%20 HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(server.port()) +
            "\r\n";
        for (const auto &[name, value] : headers)
            expected += name + ": " + value + "\r\n";
        // A length is expected for any body, and for POST and PATCH even without one: the empty
        // POST row must say "Content-Length: 0", while a GET without a body says nothing.
        if (!body.isEmpty() || method == "POST" || method == "PATCH")
            expected += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        expected += "\r\n";
        // Comparing the complete head, not single headers, is what catches an extra header that
        // the client adds by itself.
        QCOMPARE(server.requests[0].head, expected);
        QCOMPARE(server.requests[0].body, body);
    }

    // A header value that carries a line break never reaches the wire.
    void headerWithLineBreakIsRefused() {
        RawServer server;
        HttpHeaders h;
        // Written out unchanged, this value would end its own line and start a second header.
        h.add("Authorization", "Bearer a\r\nX-Injected: 1");
        const QString text = failureOf(Http::get(QUrl(server.url()), h, 3000ms));
        QVERIFY2(text.contains(QLatin1String("invalid request header")), qPrintable(text));
        // No connection at all: the headers are checked before the client connects.
        QCOMPARE(server.connections(), 0);
    }

    // How an answer ends, and what the caller gets. "error" empty = an answer.
    void answerFraming_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QList<QByteArray>>("pieces");
        QTest::addColumn<bool>("closeAfter");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        // One byte over the limit, in decimal for Content-Length and below in hex for a chunk
        // size. The rows send just the number and no data, so the client must refuse on the
        // announcement.
        const QByteArray big = QByteArray::number(Http::kMaxBodyBytes + 1);
        const QByteArray bigHex = QByteArray::number(Http::kMaxBodyBytes + 1, 16);
        QTest::newRow("content-length")
            << QByteArray("GET")
            << QList<QByteArray>{"HTTP/1.1 201 Created\r\nContent-Length: 5\r\n\r\nhello"} << false << 201
            << QByteArray("hello") << QString();
        QTest::newRow("chunked with trailers") << QByteArray("GET") << QList<QByteArray>{kChunked} << false
                                               << 200 << QByteArray("hello, world") << QString();
        // Three-byte writes cut through size lines, line ends and data alike.
        QTest::newRow("chunked in three-byte writes") << QByteArray("GET") << inPiecesOf(kChunked, 3) << false
                                                      << 200 << QByteArray("hello, world") << QString();
        // Neither a length nor chunks, so only the close can end the body. Both writes belong to
        // it: "all " and "of it".
        QTest::newRow("until the close")
            << QByteArray("GET") << QList<QByteArray>{"HTTP/1.1 200 OK\r\n\r\nall ", "of it"} << true << 200
            << QByteArray("all of it") << QString();
        QTest::newRow("HTTP/1.0 until the close")
            << QByteArray("GET") << QList<QByteArray>{"HTTP/1.0 200 OK\r\nX: y\r\n\r\nold"} << true << 200
            << QByteArray("old") << QString();
        // The server leaves the connection open and states no length, so a client that waited for
        // a body would run into its time-out.
        QTest::newRow("204 has no body")
            << QByteArray("DELETE") << QList<QByteArray>{"HTTP/1.1 204 No Content\r\n\r\n"} << false << 204
            << QByteArray() << QString();
        // The 99 describes what a GET would have returned. No bytes follow, and waiting for them
        // would end in a time-out.
        QTest::newRow("HEAD has no body whatever its length")
            << QByteArray("HEAD") << QList<QByteArray>{"HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\n"}
            << false << 200 << QByteArray() << QString();
        QTest::newRow("1xx skipped") << QByteArray("POST")
                                     << QList<QByteArray>{"HTTP/1.1 100 Continue\r\n\r\n",
                                                          "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}
                                     << false << 200 << QByteArray("ok") << QString();
        // Four of ten bytes, then the close. The 0 and the empty body in this and the other
        // failing rows are fillers that are not compared.
        QTest::newRow("truncated body")
            << QByteArray("GET") << QList<QByteArray>{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhalf"}
            << true << 0 << QByteArray() << "Connection closed by remote host";
        // Without its last 9 bytes the answer stops inside the trailer, at "X-Trail". All the data
        // and the closing 0 chunk have arrived, yet the answer is not complete until the blank
        // line after the trailers.
        QTest::newRow("truncated chunks")
            << QByteArray("GET") << QList<QByteArray>{kChunked.left(kChunked.size() - 9)} << true << 0
            << QByteArray() << "Connection closed by remote host";
        QTest::newRow("closed before any answer") << QByteArray("GET") << QList<QByteArray>{} << true << 0
                                                  << QByteArray() << "Connection closed by remote host";
        QTest::newRow("declared length over the limit")
            << QByteArray("GET")
            << QList<QByteArray>{"HTTP/1.1 200 OK\r\nContent-Length: " + big + "\r\n\r\n"} << false << 0
            << QByteArray() << "too large";
        QTest::newRow("chunk over the limit")
            << QByteArray("GET")
            << QList<QByteArray>{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + bigHex + "\r\n"}
            << false << 0 << QByteArray() << "too large";
        QTest::newRow("garbage status line")
            << QByteArray("GET") << QList<QByteArray>{"SSH-2.0-OpenSSH_9.2\r\n"} << false << 0 << QByteArray()
            << "invalid answer";
        QTest::newRow("conflicting lengths")
            << QByteArray("GET")
            << QList<QByteArray>{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nabc"}
            << false << 0 << QByteArray() << "invalid answer";
        // The connection stays open after three of ten bytes, so nothing but the time bound can
        // end this request.
        QTest::newRow("body stalls") << QByteArray("GET")
                                     << QList<QByteArray>{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhal"}
                                     << false << 0 << QByteArray() << "timeout";
    }
    void answerFraming() {
        QFETCH(QByteArray, method);
        QFETCH(QList<QByteArray>, pieces);
        QFETCH(bool, closeAfter);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        RawServer server;
        server.script(RawServer::Answer{pieces, closeAfter, false});
        // The stalled body has to use up its whole bound, so that one is short. For the other rows
        // the bound is a ceiling they should not come near.
        const auto bound = error == QLatin1String("timeout") ? 400ms : 5000ms;
        auto task = Http::send(method, QUrl(server.url("/f")), {}, {}, bound);
        if (!error.isEmpty()) {
            const QString text = failureOf(std::move(task));
            QVERIFY2(text.contains(error), qPrintable(text));
            return;
        }
        const HttpResponse r = test::await(std::move(task));
        QCOMPARE(r.status, status);
        QCOMPARE(r.body, body);
        // After a framed answer the connection carries the next request; after
        // one that ran until the close, a new connection does.
        QCOMPARE(test::await(Http::get(QUrl(server.url("/next")), {}, 3000ms)).body, QByteArray("ok"));
        // With a length or chunks the second request shares the first connection, which makes 1.
        // After a body that ran to the close it needs another, which makes 2.
        QCOMPARE(server.connections(), closeAfter ? 2 : 1);
    }

    // A write can end anywhere; fed one byte at a time, every answer reads
    // the same as fed whole.
    void parserTakesAnySplit_data() {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("content-length")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc") << 200 << QByteArray("abc");
        QTest::newRow("chunked with trailers") << kChunked << 200 << QByteArray("hello, world");
        QTest::newRow("bare line feeds")
            << QByteArray("HTTP/1.1 404 Not Found\nContent-Length: 2\n\nno") << 404 << QByteArray("no");
        // The blank line after the 103 ends only the interim answer; reporting Done there would
        // lose the real one.
        QTest::newRow("interim then final")
            << QByteArray(
                   "HTTP/1.1 103 Early Hints\r\nLink: x\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nz")
            << 200 << QByteArray("z");
    }
    void parserTakesAnySplit() {
        QFETCH(QByteArray, raw);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        HttpResponseParser parser(false, Http::kMaxBodyBytes);
        HttpResponseParser::Result result = HttpResponseParser::Result::NeedMore;
        for (qsizetype i = 0; i < raw.size(); ++i) {
            // Checked before every byte, so Done may come with the very last byte and no sooner.
            // An answer that was complete one byte early would fail here.
            QCOMPARE(result, HttpResponseParser::Result::NeedMore);
            result = parser.feed(QByteArrayView(raw).sliced(i, 1));
        }
        QCOMPARE(result, HttpResponseParser::Result::Done);
        QCOMPARE(parser.status(), status);
        QCOMPARE(parser.takeBody(), body);
        // Each row marks its own end by a length or by chunks, so the connection stays usable in
        // all of them.
        QVERIFY(parser.reusable());
    }

    void headersKeepTheirOrderAndTrailersFollow() {
        RawServer server;
        server.script(RawServer::plain(kChunked));
        const HttpResponse r = test::await(Http::get(QUrl(server.url()), {}, 3000ms));
        // Two headers from the head and one from the trailer, which is put after them.
        QCOMPARE(r.headers.size(), 3);
        QCOMPARE(r.headers[0].first, QByteArray("Transfer-Encoding"));
        QCOMPARE(r.headers[1], qMakePair(QByteArray("X-First"), QByteArray("1")));
        QCOMPARE(r.headers[2], qMakePair(QByteArray("X-Trailer"), QByteArray("t")));
        // The list keeps the spelling the server used, while a lookup by name ignores case.
        QCOMPARE(r.header("x-first"), QByteArray("1"));
    }

    // A connection the server closed while it sat idle (servers time idle
    // connections out) costs the next request nothing: it goes out again on
    // a fresh connection, once.
    void keptConnectionsAreReusedAndReplaced_data() {
        QTest::addColumn<int>("whatServerDoes"); // 0 keeps it, 1 closes it idle, 2 drops the next request
        QTest::addColumn<int>("connections");
        QTest::newRow("kept alive: one connection") << 0 << 1;
        QTest::newRow("server closed it while idle") << 1 << 2;
        QTest::newRow("server drops the request on it") << 2 << 2;
    }
    void keptConnectionsAreReusedAndReplaced() {
        QFETCH(int, whatServerDoes);
        QFETCH(int, connections);
        RawServer server;
        // The server uses its scripted answers in order, one for each request it reads. The second
        // argument makes it close the connection after this answer.
        server.script(
            RawServer::plain("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfirst", whatServerDoes == 1));
        // An answer without any bytes, after which the connection is dropped. It uses up the first
        // copy of the second request, so "second" is left for the repeat.
        if (whatServerDoes == 2) server.script(RawServer::Answer{{}, false, true});
        server.script(RawServer::plain("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecond"));
        QCOMPARE(test::await(Http::get(QUrl(server.url("/1")), {}, 3000ms)).body, QByteArray("first"));
        // Runs the event loop for a moment so that the client can notice the close before it picks
        // a connection for the next request.
        if (whatServerDoes == 1) test::spin(50); // the close arrives while the connection is idle
        QCOMPARE(test::await(Http::get(QUrl(server.url("/2")), {}, 3000ms)).body, QByteArray("second"));
        // In the third case the count is 2 because the dropped request went out on the kept
        // connection and its repeat on a new one.
        QCOMPARE(server.connections(), connections);
    }

    // A connection opened for one request that closes without answering is a
    // real failure, not a stale kept connection: no second try.
    void freshConnectionClosedIsNotRetried() {
        RawServer server;
        // init has dropped the kept connections, so this request opens its own, and the empty
        // answer then closes it unanswered.
        server.script(RawServer::Answer{{}, false, true});
        const QString text =
            failureOf(Http::send("POST", QUrl(server.url("/once")), {}, QByteArray("{}"), 3000ms));
        QVERIFY2(text.contains(QLatin1String("Connection closed by remote host")), qPrintable(text));
        // The count matters as much as the text: a silent second try that failed as well would
        // give an error too.
        QCOMPARE(server.requests.size(), 1);
    }

    // The server closes a kept-alive connection after its answer (an idle
    // time-out, a restart), or reads the next request on it and closes
    // without a byte of answer (it may have acted on it). The server counts
    // the copies of that next request it read: only a request whose repeat
    // changes nothing is sent twice; a POST or PATCH reaches it at most once
    // and, unanswered, fails with a text that says it was not sent again.
    void requestsAreRepeatedOnlyWhenSafe_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<bool>("requestRead"); // false: closed after the first answer
        QTest::addColumn<int>("received");
        QTest::addColumn<bool>("answered");
        // Seven methods with two rows each. Each name is built from the method, so a failure shows
        // which one it was.
        for (const char *m : {"GET", "HEAD", "OPTIONS", "PUT", "DELETE", "POST", "PATCH"}) {
            const QByteArray method(m);
            // DELETE is grouped with POST and PATCH here: once the server has read it, it is not
            // sent a second time.
            const bool repeatable = method != "POST" && method != "PATCH" && method != "DELETE";
            // The server closed before it could read the request, so one copy arrives and is
            // answered, whatever the method.
            QTest::addRow("%s, closed after the answer", m) << method << false << 1 << true;
            // The server has read the request but not answered. A GET is read twice and answered,
            // so 2 and true; a POST is read once and fails, so 1 and false.
            QTest::addRow("%s, read and closed unanswered", m)
                << method << true << (repeatable ? 2 : 1) << repeatable;
        }
    }
    void requestsAreRepeatedOnlyWhenSafe() {
        QFETCH(QByteArray, method);
        QFETCH(bool, requestRead);
        QFETCH(int, received);
        QFETCH(bool, answered);
        RawServer server;
        // This answer belongs to the request for /kept. Closing after it gives the first kind of
        // row; leaving the connection open gives the second, where the next script entry drops the
        // request.
        server.script(RawServer::plain("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfirst", !requestRead));
        if (requestRead) server.script(RawServer::Answer{{}, false, true});
        // A 204 has no body under any method, so one script serves HEAD as well as the rest.
        server.script(RawServer::plain("HTTP/1.1 204 No Content\r\n\r\n"));
        // Leaves a connection behind for the request under test, which would otherwise open a
        // fresh one and check a different rule.
        QCOMPARE(test::await(Http::get(QUrl(server.url("/kept")), {}, 3000ms)).body, QByteArray("first"));

        const QByteArray body = method == "POST" || method == "PATCH" || method == "PUT" ? "{}" : "";
        // Sent without a pause, so the client may or may not have seen the close by now. The
        // outcome must be the same either way.
        auto task = Http::send(method, QUrl(server.url("/next")), {}, body, 3000ms);
        if (answered) {
            QCOMPARE(test::await(std::move(task)).status, 204);
        } else {
            const QString text = failureOf(std::move(task));
            // Both parts are needed: the first says what happened, the second, such as "POST not
            // sent again", tells the user that the server may already have acted on it.
            QVERIFY2(text.contains(QLatin1String("Connection closed by remote host")) &&
                         text.contains(QString::fromLatin1(method) + QLatin1String(" not sent again")),
                     qPrintable(text));
        }
        int copies = 0;
        // The path and the space after it keep the earlier request for /kept out of the count,
        // which matters in the GET rows.
        for (const RawServer::Request &r : server.requests)
            if (r.head.startsWith(method + " /next ")) ++copies;
        QCOMPARE(copies, received);
    }

    // A server that says how long it keeps an idle connection
    // ("Keep-Alive: timeout=N") is taken at its word, less a margin: the
    // next request never goes out into the moment it closes.
    void serverIdleTimeIsHonoured_data() {
        QTest::addColumn<QByteArray>("keepAlive");
        QTest::addColumn<int>("connections");
        QTest::newRow("not announced") << QByteArray() << 1;
        QTest::newRow("timeout=5, max=100") << QByteArray("timeout=5, max=100") << 1;
        // The order of the parts, the case of the name and blanks around the equals sign must not
        // matter. Two seconds are enough to reuse the connection at once.
        QTest::newRow("max first, spaces") << QByteArray("max=3, Timeout = 2") << 1;
        // One second is used up by the margin, so the connection is not kept and the next request
        // opens a second one.
        QTest::newRow("timeout=1: within the margin") << QByteArray("timeout=1") << 2;
        QTest::newRow("timeout=0") << QByteArray("timeout=0") << 2;
        // A value that is not a number counts as no announcement, not as zero, so the connection
        // is still reused.
        QTest::newRow("unreadable") << QByteArray("timeout=soon") << 1;
    }
    void serverIdleTimeIsHonoured() {
        QFETCH(QByteArray, keepAlive);
        QFETCH(int, connections);
        RawServer server;
        const QByteArray header = keepAlive.isEmpty() ? QByteArray() : "Keep-Alive: " + keepAlive + "\r\n";
        // The server is not told to close here. A second connection can therefore only come from
        // the client's own decision, made from the header.
        server.script(RawServer::plain("HTTP/1.1 200 OK\r\n" + header + "Content-Length: 2\r\n\r\nok"));
        QCOMPARE(test::await(Http::get(QUrl(server.url("/1")), {}, 3000ms)).status, 200);
        QCOMPARE(test::await(Http::get(QUrl(server.url("/2")), {}, 3000ms)).status, 200);
        QCOMPARE(server.connections(), connections);
    }

    void forgettingClosesIdleConnections() {
        RawServer server;
        QCOMPARE(test::await(Http::get(QUrl(server.url()), {}, 3000ms)).status, 200);
        Http::forgetKeptConnections();
        QCOMPARE(test::await(Http::get(QUrl(server.url()), {}, 3000ms)).status, 200);
        QCOMPARE(server.connections(), 2);
        // The second request, at index 1, must have come in on the second connection; the total
        // alone would not show which request used which.
        QCOMPARE(server.requests[1].connection, 2);
    }

    void redirects_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<bool>("otherOrigin");
        QTest::addColumn<QByteArray>("followedMethod");
        QTest::addColumn<bool>("bodyRepeated");
        QTest::newRow("302 GET") << 302 << QByteArray("GET") << false << QByteArray("GET") << false;
        // A 303 asks for the result with a plain GET, so the method changes and the body is
        // dropped.
        QTest::newRow("303 after POST becomes GET")
            << 303 << QByteArray("POST") << false << QByteArray("GET") << false;
        // A 307 keeps the method, so the body has to be sent a second time with it.
        QTest::newRow("307 repeats the POST")
            << 307 << QByteArray("POST") << false << QByteArray("POST") << true;
        QTest::newRow("308 to another origin")
            << 308 << QByteArray("PATCH") << true << QByteArray("PATCH") << true;
        QTest::newRow("301 to another origin")
            << 301 << QByteArray("GET") << true << QByteArray("GET") << false;
    }
    void redirects() {
        QFETCH(int, code);
        QFETCH(QByteArray, method);
        QFETCH(bool, otherOrigin);
        QFETCH(QByteArray, followedMethod);
        QFETCH(bool, bodyRepeated);
        RawServer first, other;
        // Names the server that should get the followed request, so the checks below read the same
        // for both kinds of row.
        RawServer &target = otherOrigin ? other : first;
        // A path alone for the same origin, which the client has to resolve against the first URL,
        // and a full URL for the other one.
        const QByteArray location = otherOrigin ? other.url("/moved").toLatin1() : QByteArray("/moved");
        first.script(RawServer::plain("HTTP/1.1 " + QByteArray::number(code) +
                                      " Moved\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n"));
        // Must come after the redirect is scripted: when both are the same server, the answers are
        // given in this order.
        target.script(RawServer::plain("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nhere"));
        HttpHeaders h;
        h.add("Authorization", "Bearer secret").add("Content-Type", "application/json");
        const QByteArray body = method == "GET" ? QByteArray() : QByteArray(R"({"a":1})");
        const HttpResponse r = test::await(Http::send(method, QUrl(first.url("/start")), h, body, 3000ms));
        QCOMPARE(r.status, 200);
        QCOMPARE(r.body, QByteArray("here"));
        // On the same server both /start and /moved are counted, which makes 2; another server
        // sees just the second.
        QCOMPARE(target.requests.size(), otherOrigin ? 1 : 2);
        const RawServer::Request &followed = target.requests.last();
        QVERIFY2(followed.head.startsWith(followedMethod + " /moved HTTP/1.1\r\n"),
                 followed.head.constData());
        QCOMPARE(followed.body, bodyRepeated ? body : QByteArray());
        // The token stays with the origin it was given for.
        QCOMPARE(followed.head.contains("Authorization: Bearer secret"), !otherOrigin);
        // Dropping the token does not drop the rest: the other headers go along even when the
        // method has become GET and there is no body.
        QVERIFY(followed.head.contains("Content-Type: application/json"));
    }

    void redirectLoopEndsWithTheLastAnswer() {
        RawServer server;
        // More redirects than the client will follow, so that it is the client's limit that ends
        // the loop and not the end of the script.
        for (int i = 0; i < 20; ++i)
            server.script(
                RawServer::plain("HTTP/1.1 302 Found\r\nLocation: /again\r\nContent-Length: 0\r\n\r\n"));
        const HttpResponse r = test::await(Http::get(QUrl(server.url()), {}, 5000ms));
        QCOMPARE(r.status, 302);
        // The first request and ten redirects. The eleventh answer is handed over as it is, a 302,
        // and not turned into an error.
        QCOMPARE(server.requests.size(), 11);
    }

    // TLS against the system's trust: an unknown issuer and a certificate for
    // another name fail the handshake; a trusted one works, and an https
    // answer that redirects to plain http is not followed.
    void tls() {
        TlsTestCertificates certs;
        // Without openssl there is nothing to test against, so the test is skipped and not failed.
        if (!certs.ok()) QSKIP("openssl could not make test certificates");
        RawServer plainServer;
        RawServer good(certs.config(TlsTestCertificates::ForLoopback));
        RawServer wrongName(certs.config(TlsTestCertificates::ForOtherName));
        // Stays in the queue through the first attempt, since a failed handshake never gets as far
        // as a request, and is used once the issuer is known.
        good.script(RawServer::plain("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecret"));

        // Has to come before the issuer is added below, because it checks the case where the
        // issuer is still unknown.
        QString text = failureOf(Http::get(QUrl(good.url()), {}, 5000ms));
        QVERIFY2(text.startsWith(QLatin1String("HandshakeException: ")), qPrintable(text));

        // Adds the test issuer to the trust for the rest of this function; every request below
        // needs it.
        const TlsTestCertificates::Trusted trusted(certs);
        // The issuer is known by now, so only the name in the certificate is left to fail the
        // handshake.
        text = failureOf(Http::get(QUrl(wrongName.url()), {}, 5000ms));
        QVERIFY2(text.startsWith(QLatin1String("HandshakeException: ")), qPrintable(text));

        const HttpResponse ok = test::await(Http::get(QUrl(good.url()), {}, 5000ms));
        QCOMPARE(ok.body, QByteArray("secret"));

        // An absolute address on the plain server. The client must hand back the 302 itself, and
        // the plain server must not see a request.
        good.script(RawServer::plain("HTTP/1.1 302 Found\r\nLocation: " +
                                     plainServer.url("/plain").toLatin1() + "\r\nContent-Length: 0\r\n\r\n"));
        const HttpResponse r = test::await(Http::get(QUrl(good.url("/down")), {}, 5000ms));
        QCOMPARE(r.status, 302);
        QCOMPARE(plainServer.requests.size(), 0);
    }

private:
    // Made once in initTestCase and released in cleanupTestCase, so it outlives every single test.
    std::unique_ptr<TestPlatform> platform;
};

QTEST_GUILESS_MAIN(CoreHttpWireTest)
#include "core_http_wire_test.moc"

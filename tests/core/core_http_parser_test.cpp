// The response parser's rules, from raw answers: strict wherever two readers
// could disagree about where an answer ends (that is how responses are
// smuggled and caches poisoned), tolerant of what harmless servers send.
// Every row is read twice, whole and one byte at a time, and both readings
// must agree.
#include "core/http.h"
#include "core/http_response_parser.h"

#include <QtTest>

namespace {
// Checks HttpResponseParser without a network, by handing it raw answers and comparing what comes
// out. Each row of framing_data is a byte string with its expected outcome; framing passes it to
// read, which drives a new parser and copies the outcome into a Reading. Status, body and the
// reusable flag are taken over only after Done, so with another result they keep their defaults
// and mean nothing. The last test feeds a parser directly, because it needs the kind of failure,
// which a Reading does not carry.
struct Reading {
    HttpResponseParser::Result result;
    int status = 0;
    QByteArray body;
    bool reusable = false;
};

// Feeds `raw` in pieces of `piece` bytes (0: all at once), then the close when
// the answer is still open and `closeAfter` is set.
Reading read(const QByteArray &raw, qsizetype piece, bool closeAfter) {
    HttpResponseParser parser(false, Http::kMaxBodyBytes);
    HttpResponseParser::Result result = HttpResponseParser::Result::NeedMore;
    // With piece 0 the step is the whole size of raw, so the loop runs once. For an empty raw it
    // does not run at all, and the result stays NeedMore unless the close decides it.
    const qsizetype step = piece > 0 ? piece : qMax<qsizetype>(1, raw.size());
    // Stops at the first result other than NeedMore. qMin trims the last piece: 10 bytes with a
    // step of 4 go in as 4, 4 and 2, and sliced never reaches past the end.
    for (qsizetype i = 0; i < raw.size() && result == HttpResponseParser::Result::NeedMore; i += step)
        result = parser.feed(QByteArrayView(raw).sliced(i, qMin(step, raw.size() - i)));
    // The close decides an open answer: a body without a length is complete here, one that is
    // short of its length fails here.
    if (result == HttpResponseParser::Result::NeedMore && closeAfter) result = parser.closed();
    Reading r{result};
    if (result == HttpResponseParser::Result::Done) {
        r.status = parser.status();
        r.body = parser.takeBody();
        r.reusable = parser.reusable();
    }
    return r;
}

// Ends after the status line, so each row goes on with its own header lines and blank line. It is
// a QByteArray because two string literals cannot be joined with +.
const QByteArray kOk = "HTTP/1.1 200 OK\r\n";
} // namespace

class CoreHttpParserTest : public QObject {
    Q_OBJECT
private slots:
    // "error" true: the answer is refused (and so its connection is closed).
    // Otherwise: the body read and whether the connection may carry the next
    // request.
    void framing_data() {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<bool>("closeAfter");
        QTest::addColumn<bool>("error");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("reusable");
        // Wraps one chunk-size line, line end included, in an otherwise correct answer. The data
        // is five bytes, so an accepted line must read as 5.
        const auto chunked = [](const QByteArray &sizeLine) {
            return kOk + "Transfer-Encoding: chunked\r\n\r\n" + sizeLine + "hello\r\n0\r\n\r\n";
        };
        // closeAfter is the opposite of reusable: an answer that leaves the connection usable has
        // to be complete without a close, so none is offered. The others get one, though a row
        // with a length is Done before it is needed.
        const auto ok = [](const char *name, const QByteArray &raw, const QByteArray &body, bool reusable) {
            QTest::newRow(name) << raw << !reusable << false << body << reusable;
        };
        // The close is offered here too, so that a parser still waiting for more has to decide and
        // cannot leave the row at NeedMore.
        const auto refused = [](const char *name, const QByteArray &raw) {
            QTest::newRow(name) << raw << true << true << QByteArray() << false;
        };

        // Chunk sizes: hex digits, then only an extension.
        ok("chunk size plain", chunked("5\r\n"), "hello", true);
        ok("chunk size in capitals", kOk + "Transfer-Encoding: chunked\r\n\r\nA\r\n0123456789\r\n0\r\n\r\n",
           "0123456789", true);
        ok("chunk extension", chunked("5;name=value\r\n"), "hello", true);
        // Blanks pass here because a semicolon follows them; without an extension, as in the
        // trailing spaces row below, they are refused.
        ok("blanks before a chunk extension", chunked("5 \t; name\r\n"), "hello", true);
        ok("chunk size with LF only", chunked("5\n"), "hello", true);
        refused("chunk size with 0x", chunked("0x5\r\n"));
        refused("chunk size with a leading space", chunked(" 5\r\n"));
        refused("chunk size with trailing spaces", chunked("5  \r\n"));
        // The explicit length keeps the NUL and the line end. Without it the literal would be cut
        // at the NUL and read as a bare 5.
        refused("chunk size with a NUL", chunked(QByteArray("5\0\r\n", 4)));
        refused("chunk size with a sign", chunked("+5\r\n"));
        refused("chunk size empty", chunked("\r\n"));
        refused("chunk size line ends in CR CR LF", chunked("5\r\r\n"));
        refused("chunk size line ends in a bare CR",
                kOk + "Transfer-Encoding: chunked\r\n\r\n5\rhello\r\n0\r\n\r\n");
        // Seventeen hex digits, 2^64 + 5. A 64-bit count that silently wrapped would come out as 5
        // and fit the data exactly.
        refused("chunk size too long to represent", chunked("10000000000000005\r\n"));
        // A size of 3 takes "hel", so "lo" stands where the line end after the data must be.
        refused("chunk data longer than its size",
                kOk + "Transfer-Encoding: chunked\r\n\r\n3\r\nhello\r\n0\r\n\r\n");

        // Content-Length and Transfer-Encoding.
        ok("length", kOk + "Content-Length: 5\r\n\r\nhello", "hello", true);
        ok("length repeated with the same value", kOk + "Content-Length: 5\r\nContent-Length: 5\r\n\r\nhello",
           "hello", true);
        ok("length listed twice with the same value", kOk + "Content-Length: 5, 5\r\n\r\nhello", "hello",
           true);
        // Tested in both orders, so that the refusal cannot hang on which header comes first.
        refused("length and chunked", kOk + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n"
                                            "5\r\nhello\r\n0\r\n\r\n");
        refused("chunked and length", kOk + "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n"
                                            "5\r\nhello\r\n0\r\n\r\n");
        // Six bytes follow, enough for either length, so the refusal must come from the conflict
        // and not from missing data.
        refused("length twice, different", kOk + "Content-Length: 5\r\nContent-Length: 6\r\n\r\nhello!");
        refused("length listed twice, different", kOk + "Content-Length: 5, 6\r\n\r\nhello!");
        refused("length too large to represent", kOk + "Content-Length: 99999999999999999999999\r\n\r\n");
        refused("length with a sign", kOk + "Content-Length: +5\r\n\r\nhello");
        refused("length empty", kOk + "Content-Length: \r\n\r\nhello");
        // With chunked not the last coding there are no chunk sizes to read. The body runs to the
        // close and is handed over as it came, without undoing any coding.
        ok("other coding last: until the close", kOk + "Transfer-Encoding: chunked, gzip\r\n\r\nraw", "raw",
           false);

        // Header lines.
        refused("space inside a header name", kOk + "Content Length: 5\r\n\r\nhello");
        refused("space before the colon", kOk + "Content-Length : 5\r\n\r\nhello");
        refused("NUL in a header value", kOk + "X-A: a" + '\0' + "b\r\nContent-Length: 0\r\n\r\n");
        // Taking the lone CR as a line end would bring a second Content-Length, 9, into view.
        refused("bare CR inside a header line",
                kOk + "X-A: a\rContent-Length: 9\r\nContent-Length: 0\r\n\r\n");
        refused("header line without a colon", kOk + "Content-Length 5\r\n\r\nhello");
        refused("folded line before any header", kOk + " X-A: a\r\nContent-Length: 0\r\n\r\n");
        ok("line feeds only", "HTTP/1.1 200 OK\nContent-Length: 5\n\nhello", "hello", true);
        ok("folded header value", kOk + "X-A: a\r\n b\r\nContent-Length: 2\r\n\r\nok", "ok", true);

        // Whether the connection carries the next request.
        ok("keep-alive by default", kOk + "Content-Length: 2\r\n\r\nok", "ok", true);
        ok("Connection: close", kOk + "Connection: close\r\nContent-Length: 2\r\n\r\nok", "ok", false);
        ok("Proxy-Connection: close", kOk + "Proxy-Connection: close\r\nContent-Length: 2\r\n\r\nok", "ok",
           false);
        ok("HTTP/1.0 keep-alive", "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nok",
           "ok", true);
        ok("HTTP/1.0 chunked: read, then closed",
           "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n"
           "2\r\nok\r\n0\r\n\r\n",
           "ok", false);

        // Interim answers.
        ok("interim then final", "HTTP/1.1 100 Continue\r\n\r\n" + kOk + "Content-Length: 2\r\n\r\nok", "ok",
           true);
        // The stray blank line sits between the end of the interim header block and the final
        // status line.
        ok("blank line after an interim answer",
           "HTTP/1.1 100 Continue\r\n\r\n\r\n" + kOk + "Content-Length: 2\r\n\r\nok", "ok", true);
        ok("blank LF line after an interim answer",
           "HTTP/1.1 103 Early Hints\nLink: x\n\n\n" + kOk + "Content-Length: 2\r\n\r\nok", "ok", true);
        refused("not HTTP", "SSH-2.0-OpenSSH_9.2\r\n");
        // Three of five bytes: the answer is still open until read reports the close, and fails
        // there.
        refused("cut short", kOk + "Content-Length: 5\r\n\r\nhel");
    }
    void framing() {
        QFETCH(QByteArray, raw);
        QFETCH(bool, closeAfter);
        QFETCH(bool, error);
        QFETCH(QByteArray, body);
        QFETCH(bool, reusable);
        for (const qsizetype piece : {qsizetype(0), qsizetype(1)}) {
            const Reading r = read(raw, piece, closeAfter);
            const char *how = piece ? "byte by byte" : "whole";
            if (error) {
                QVERIFY2(r.result == HttpResponseParser::Result::Failed, how);
                // A refused answer has no body or reusable flag to compare, only the result.
                continue;
            }
            QVERIFY2(r.result == HttpResponseParser::Result::Done, how);
            QCOMPARE(r.body, body);
            QCOMPARE(r.reusable, reusable);
        }
    }

    // A declared length over the limit is refused once the header block is
    // complete, before a byte of body arrives.
    void lengthOverTheLimitFailsAtTheHeaders() {
        HttpResponseParser parser(false, Http::kMaxBodyBytes);
        // One byte over the limit and no body at all, so the failure can come from the declared
        // length alone.
        const QByteArray head =
            kOk + "Content-Length: " + QByteArray::number(Http::kMaxBodyBytes + 1) + "\r\n\r\n";
        QCOMPARE(parser.feed(head), HttpResponseParser::Result::Failed);
        QCOMPARE(parser.failure(), HttpResponseParser::Failure::TooLarge);
    }
};

QTEST_GUILESS_MAIN(CoreHttpParserTest)
#include "core_http_parser_test.moc"

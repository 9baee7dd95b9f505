// The HTTP response parser: the first bytes any server sends reach it before
// anything else reads them. Every input is read twice, whole and one byte at
// a time (a socket can hand the client any split), and both readings must
// agree: an answer, a failure of the same kind, or still waiting.
#include "support/fuzz_target.h"

#include "core/http_response_parser.h"

namespace {
// Small, so bodies over the limit are reached too.
constexpr qint64 kMaxBody = 64 * 1024;

struct Reading {
    HttpResponseParser::Result result = HttpResponseParser::Result::NeedMore;
    HttpResponseParser::Failure failure = HttpResponseParser::Failure::None;
    int status = 0;
    HttpHeaders headers;
    QByteArray body;
    bool reusable = false;
};

// The client feeds what each read returns and calls closed() when the peer
// closes; the input's first byte says whether the request was a HEAD. Bytes
// past the answer's end are fed too: whether they came in the answer's last
// read or after it, the connection must not be reused.
Reading read(const QByteArray &raw, bool head, qsizetype piece) {
    HttpResponseParser parser(head, kMaxBody);
    Reading r;
    for (qsizetype i = 0; i < raw.size(); i += piece)
        r.result = parser.feed(QByteArrayView(raw).sliced(i, qMin(piece, raw.size() - i)));
    if (r.result == HttpResponseParser::Result::NeedMore) r.result = parser.closed();
    r.failure = parser.failure();
    if (r.result == HttpResponseParser::Result::Done) {
        r.status = parser.status();
        r.headers = parser.headers();
        r.body = parser.takeBody();
        r.reusable = parser.reusable();
    }
    return r;
}
} // namespace

QUELTA_FUZZ_TARGET(http_response) {
    if (size == 0) return 0;
    const bool head = (data[0] & 1) != 0;
    const QByteArray raw = fuzz::bytes(data + 1, size - 1);
    const Reading whole = read(raw, head, qMax<qsizetype>(1, raw.size()));
    const Reading split = read(raw, head, 1);
    QUELTA_FUZZ_CHECK(whole.result == split.result, QString());
    QUELTA_FUZZ_CHECK(whole.failure == split.failure, QString());
    QUELTA_FUZZ_CHECK(whole.result != HttpResponseParser::Result::NeedMore, QString());
    if (whole.result == HttpResponseParser::Result::Done) {
        QUELTA_FUZZ_CHECK(whole.status >= 100 && whole.status <= 999, QString::number(whole.status));
        QUELTA_FUZZ_CHECK(whole.status == split.status, QString());
        QUELTA_FUZZ_CHECK(whole.headers == split.headers, QString());
        QUELTA_FUZZ_CHECK(whole.body == split.body, QString());
        QUELTA_FUZZ_CHECK(whole.reusable == split.reusable, QString());
        QUELTA_FUZZ_CHECK(whole.body.size() <= kMaxBody, QString::number(whole.body.size()));
        QUELTA_FUZZ_CHECK(!head || whole.body.isEmpty(), QString());
    }
    return 0;
}

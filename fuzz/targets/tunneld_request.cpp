// The helper's socket framing and request decoding, as the server runs them
// on what a client writes: bytes arrive in pieces, complete lines become
// requests, and a "connect" request's configuration goes through the
// validation that precedes any system change. The answers are built as the
// server builds them and must each be one line. A complete line must
// never stay stuck in the buffer: the server would neither answer it nor
// drop the client, and the buffer would grow with whatever comes next.
#include "support/fuzz_target.h"

#include "config.h"
#include "protocol.h"

#include <QJsonObject>

QUELTA_FUZZ_TARGET(tunneld_request) {
    using namespace tunneld;
    // Compact JSON escapes line feeds inside strings, so an answer is one line.
    const auto checkAnswer = [](const QByteArray &line) {
        QUELTA_FUZZ_CHECK(line.startsWith('{') && line.endsWith("}\n") && line.count('\n') == 1,
                          QString::fromUtf8(line));
    };
    // The first byte picks the size of the pieces the bytes arrive in (so
    // lines split across reads are exercised) and, with its top bit, a small
    // line limit that short inputs can pass.
    if (size == 0) return 0;
    const int piece = 1 + data[0] % 64;
    const QByteArray in = fuzz::bytes(data + 1, size - 1);
    LineBuffer buffer(data[0] & 0x80 ? 256 : kMaxRequestLine);
    qsizetype consumed = 0; // bytes of `in` handed out as lines
    for (qsizetype at = 0; at < in.size(); at += piece) {
        buffer.append(in.mid(at, piece));
        while (const auto line = buffer.takeLine()) {
            QUELTA_FUZZ_CHECK(!line->contains('\n'), QString());
            consumed = in.indexOf('\n', consumed) + 1;
            if (line->trimmed().isEmpty()) continue;
            const auto req = parseRequest(*line);
            if (!req) {
                checkAnswer(errorLine(QJsonValue(), QStringLiteral("bad_request"),
                                      QStringLiteral("not a JSON request")));
                continue;
            }
            if (req->method == QLatin1String("connect")) {
                const QJsonValue config = req->params.value(QLatin1String("config"));
                if (config.isString()) {
                    const ParseResult parsed = parseConfig(config.toString());
                    if (parsed.error)
                        checkAnswer(errorLine(req->id, QStringLiteral("invalid_config"),
                                              parsed.error->message, parsed.error->details()));
                    else
                        (void)buildSetconfText(*parsed.config, 0);
                }
            }
            checkAnswer(successLine(req->id, req->params));
        }
        if (buffer.overflowed()) return 0; // the server answers "request_too_large" and hangs up
        const qsizetype received = std::min(at + piece, in.size());
        const qsizetype nextEnd = in.indexOf('\n', consumed);
        QUELTA_FUZZ_CHECK(nextEnd < 0 || nextEnd >= received,
                          QStringLiteral("a complete line of %1 bytes is stuck").arg(nextEnd - consumed));
    }
    return 0;
}

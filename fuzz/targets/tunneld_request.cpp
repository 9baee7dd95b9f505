// The helper's socket framing and request decoding, as the server runs them
// on what a client writes: bytes arrive in pieces, complete lines become
// requests, and a "connect" request's configuration and extra addresses go
// through the validation that precedes any system change. The answers are built as the
// server builds them and must each be one line. A complete line must
// never stay stuck in the buffer: the server would neither answer it nor
// drop the client, and the buffer would grow with whatever comes next.
#include "support/fuzz_target.h"

#include "config.h"
#include "protocol.h"

#include <QJsonArray>
#include <QJsonObject>

#include <arpa/inet.h>

namespace {
// A single address in the system's own spelling that is none of loopback,
// link-local, multicast or unspecified.
bool usableHost(const QString &text) {
    const QByteArray a = text.toLatin1();
    unsigned char raw[16] = {};
    char back[INET6_ADDRSTRLEN] = {};
    if (inet_pton(AF_INET, a.constData(), raw) == 1) {
        if (!inet_ntop(AF_INET, raw, back, sizeof back) || a != back) return false;
        const bool unspecified = raw[0] == 0 && raw[1] == 0 && raw[2] == 0 && raw[3] == 0;
        return raw[0] != 127 && !(raw[0] == 169 && raw[1] == 254) && (raw[0] & 0xf0) != 0xe0 && !unspecified;
    }
    if (inet_pton(AF_INET6, a.constData(), raw) != 1) return false;
    if (!inet_ntop(AF_INET6, raw, back, sizeof back) || a != back) return false;
    bool zeroUpTo15 = true;
    for (int i = 0; i < 15; ++i)
        zeroUpTo15 = zeroUpTo15 && raw[i] == 0;
    const bool loopbackOrUnspecified = zeroUpTo15 && raw[15] <= 1;
    return !loopbackOrUnspecified && !(raw[0] == 0xfe && (raw[1] & 0xc0) == 0x80) && raw[0] != 0xff;
}

// A connect's "backend" and "dns" lists, validated as the server does: what
// is accepted is at most that many single, canonical host addresses that a
// tunnel may exempt or use (no loopback, link-local, multicast, unspecified)
// and reads back the same when validated again.
void checkExtras(const QJsonObject &params) {
    static const char *const quelta_fuzz_name = "tunneld_request";
    for (const auto &[key, max] : {std::pair{"backend", 8}, std::pair{"dns", 4}}) {
        const QJsonValue v = params.value(QLatin1String(key));
        if (!v.isArray()) continue;
        QStringList items;
        for (const QJsonValue &e : v.toArray())
            items.append(e.toString());
        const auto parsed = tunneld::parseHostAddresses(items, max);
        if (!parsed) continue;
        QUELTA_FUZZ_CHECK(parsed->size() <= max, items.join(QLatin1Char(',')));
        for (const QString &a : *parsed)
            QUELTA_FUZZ_CHECK(usableHost(a), a);
        QUELTA_FUZZ_CHECK(tunneld::parseHostAddresses(*parsed, max) == parsed,
                          parsed->join(QLatin1Char(',')));
    }
}
} // namespace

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
                checkExtras(req->params);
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

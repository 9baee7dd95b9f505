#include "core/http_response_parser.h"

#include <string_view>

namespace {
// A status line and its headers together; a server that sends more is broken
// or hostile.
constexpr qsizetype kMaxHeadBytes = 64 * 1024;

bool hasToken(const QByteArray &value, const char *token) {
    for (const QByteArray &part : value.split(','))
        if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0) return true;
    return false;
}

bool isDigits(const QByteArray &text) {
    if (text.isEmpty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A header name is a token (RFC 9110 5.6.2): no spaces, no separators, no
// control bytes. "Content-Length : 5" or "Content Length: 5" is read one way
// by one parser and another way by the next, so neither is a header here.
bool isToken(const QByteArray &name) {
    if (name.isEmpty()) return false;
    static constexpr std::string_view kSpecials = "\"(),/:;<=>?@[\\]{}";
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= ' ' || u >= 0x7f || kSpecials.find(c) != std::string_view::npos) return false;
    }
    return true;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// "1a", "1a;name=value", "1a ; name" (RFC 9112 7.1: blanks only before an
// extension): the size in hex digits and nothing else, none of the "0x", "+",
// leading blanks or trailing garbage a lax number reader would take. Absent
// when malformed; too many digits count as malformed too.
std::optional<qint64> chunkSize(const QByteArray &line) {
    qsizetype digits = 0;
    while (digits < line.size() && isHexDigit(line.at(digits)))
        ++digits;
    if (digits == 0 || digits > 15) return std::nullopt;
    qsizetype rest = digits;
    while (rest < line.size() && isBlank(line.at(rest)))
        ++rest;
    if (rest < line.size() ? line.at(rest) != ';' : rest != digits) return std::nullopt;
    for (qsizetype i = rest; i < line.size(); ++i) {
        const auto u = static_cast<unsigned char>(line.at(i));
        if ((u < ' ' && u != '\t') || u == 0x7f) return std::nullopt; // extensions are ignored, not read
    }
    return line.left(digits).toLongLong(nullptr, 16);
}
} // namespace

HttpResponseParser::HttpResponseParser(bool headRequest, qint64 maxBodyBytes)
    : m_head(headRequest), m_maxBody(maxBodyBytes) {}

HttpResponseParser::Result HttpResponseParser::fail(Failure kind, QString detail) {
    m_phase = Phase::Failed;
    m_failure = kind;
    m_detail = std::move(detail);
    m_body.clear();
    return Result::Failed;
}

std::optional<QByteArray> HttpResponseParser::takeLine() {
    const qsizetype end = m_buffer.indexOf('\n', m_pos);
    if (end < 0) return std::nullopt;
    qsizetype stop = end;
    if (stop > m_pos && m_buffer.at(stop - 1) == '\r') --stop;
    QByteArray line = m_buffer.mid(m_pos, stop - m_pos);
    m_pos = end + 1;
    return line;
}

bool HttpResponseParser::cleanLine(const QByteArray &line) {
    // A CR anywhere but before the LF ends a line for some readers and not
    // for others ("5\r\r\n", "X: a\rY: b"); a NUL ends a C string early.
    // Either makes two readers see two different answers.
    return !line.contains('\r') && !line.contains('\0');
}

HttpResponseParser::Result HttpResponseParser::feed(QByteArrayView bytes) {
    if (m_phase == Phase::Done) {
        // Bytes past a complete answer (a body after a HEAD's answer, say)
        // would be read as the next answer: the connection is not reused,
        // however they were split from the answer.
        if (!bytes.isEmpty()) m_keepAlive = false;
        return Result::Done;
    }
    if (m_phase == Phase::Failed) return Result::Failed;
    if (!bytes.isEmpty()) m_sawBytes = true;
    // Drop what was consumed before growing the buffer, so a long body does
    // not keep its start twice.
    if (m_pos > 0) {
        m_buffer.remove(0, m_pos);
        m_pos = 0;
    }
    m_buffer.append(bytes);
    return step();
}

HttpResponseParser::Result HttpResponseParser::closed() {
    if (m_phase == Phase::Done) return Result::Done;
    if (m_phase == Phase::Failed) return Result::Failed;
    if (m_phase == Phase::Body && m_bodyKind == BodyKind::UntilClose) {
        m_phase = Phase::Done;
        m_keepAlive = false;
        return Result::Done;
    }
    return fail(Failure::Truncated, QStringLiteral("connection closed before the answer was complete"));
}

bool HttpResponseParser::parseStatusLine(const QByteArray &line) {
    // "HTTP/1.1 200 OK"; the reason phrase may be empty or missing.
    if (!line.startsWith("HTTP/1.") || line.size() < 12 || line.at(8) != ' ') return false;
    const char minor = line.at(7);
    if (minor != '0' && minor != '1') return false;
    const QByteArray code = line.mid(9, 3);
    if (!isDigits(code) || (line.size() > 12 && line.at(12) != ' ')) return false;
    m_status = code.toInt();
    if (m_status < 100) return false;
    m_http10 = minor == '0';
    return true;
}

bool HttpResponseParser::appendBody(QByteArrayView bytes) {
    if (m_body.size() + bytes.size() > m_maxBody) return false;
    m_body.append(bytes);
    return true;
}

HttpResponseParser::Result HttpResponseParser::headersDone() {
    if (m_status >= 100 && m_status < 200 && m_status != 101) {
        // An interim answer ("100 Continue", "103 Early Hints"): the real one follows.
        m_headers.clear();
        m_headBytes = 0;
        m_phase = Phase::StatusLine;
        return step();
    }
    const QByteArray connection = m_headers.valueOf("Connection");
    m_keepAlive = m_http10 ? hasToken(connection, "keep-alive") : !hasToken(connection, "close");
    // Proxies of the HTTP/1.0 era still say it their own way.
    if (hasToken(m_headers.valueOf("Proxy-Connection"), "close")) m_keepAlive = false;
    if (m_status == 101) m_keepAlive = false;

    if (m_head || m_status == 101 || m_status == 204 || m_status == 304) {
        m_bodyKind = BodyKind::None;
        m_phase = Phase::Done;
        return Result::Done;
    }
    QByteArray transfer, length;
    bool lengthSeen = false;
    for (const auto &[name, value] : m_headers) {
        if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0) {
            transfer += (transfer.isEmpty() ? "" : ",") + value;
        } else if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
            // Repeats are allowed only when they agree ("12" twice, or "12, 12").
            for (const QByteArray &part : value.split(',')) {
                const QByteArray v = part.trimmed();
                if (!isDigits(v) || v.size() > 18 || (lengthSeen && v.toLongLong() != length.toLongLong()))
                    return fail(Failure::Malformed, QStringLiteral("invalid Content-Length"));
                length = v;
                lengthSeen = true;
            }
        }
    }
    if (!transfer.isEmpty()) {
        // Both at once is how a response is smuggled past a proxy that reads
        // the other one (RFC 9112 6.3): no answer at all.
        if (lengthSeen)
            return fail(Failure::Malformed, QStringLiteral("both Transfer-Encoding and Content-Length"));
        // HTTP/1.0 has no chunks: whoever sent them, the framing is not to be
        // trusted beyond this answer (RFC 9112 6.1), so the connection closes.
        if (m_http10) m_keepAlive = false;
        // Only "chunked" as the last coding frames the body; anything else
        // runs until the close.
        const QList<QByteArray> codings = transfer.split(',');
        if (codings.last().trimmed().compare("chunked", Qt::CaseInsensitive) == 0) {
            m_bodyKind = BodyKind::Chunked;
            m_phase = Phase::ChunkSize;
        } else {
            m_bodyKind = BodyKind::UntilClose;
            m_phase = Phase::Body;
        }
        return step();
    }
    if (lengthSeen) {
        m_remaining = length.toLongLong();
        if (m_remaining > m_maxBody)
            return fail(Failure::TooLarge, QStringLiteral("Content-Length %1").arg(m_remaining));
        m_bodyKind = BodyKind::Length;
        m_phase = m_remaining == 0 ? Phase::Done : Phase::Body;
        return m_remaining == 0 ? Result::Done : step();
    }
    m_bodyKind = BodyKind::UntilClose;
    m_phase = Phase::Body;
    return step();
}

// Runs the states on what is buffered until one needs more bytes, the
// answer is complete or it failed. Each state's step returns its result, or
// nothing to go on with the next state.
HttpResponseParser::Result HttpResponseParser::step() {
    for (;;) {
        std::optional<Result> r;
        switch (m_phase) {
        case Phase::StatusLine:
        case Phase::Headers:
        case Phase::Trailers:
            r = stepHeadLine();
            break;
        case Phase::Body:
            r = stepBody();
            break;
        case Phase::ChunkSize:
            r = stepChunkSize();
            break;
        case Phase::ChunkData:
            r = stepChunkData();
            break;
        case Phase::ChunkEnd:
            r = stepChunkEnd();
            break;
        case Phase::Done:
            return Result::Done;
        case Phase::Failed:
            return Result::Failed;
        }
        if (r) return *r;
    }
}

// One line of the status line, the headers or the trailers.
std::optional<HttpResponseParser::Result> HttpResponseParser::stepHeadLine() {
    const qsizetype before = m_pos;
    const std::optional<QByteArray> line = takeLine();
    const qsizetype pending = line ? m_pos - before : m_buffer.size() - m_pos;
    if (m_headBytes + pending > kMaxHeadBytes)
        return fail(Failure::Malformed, QStringLiteral("header section too large"));
    if (line) m_headBytes += pending;
    if (!line) {
        if (m_phase == Phase::StatusLine && m_buffer.size() - m_pos >= 5 &&
            !m_buffer.mid(m_pos, 5).startsWith("HTTP/"))
            return fail(Failure::Malformed, QStringLiteral("not an HTTP answer"));
        return Result::NeedMore;
    }
    if (!cleanLine(*line))
        return fail(Failure::Malformed, QStringLiteral("stray CR or NUL in the header section"));
    if (m_phase == Phase::StatusLine) {
        // Some servers end an interim answer with one CRLF too many,
        // and RFC 9112 2.2 asks a reader to skip blank lines before a
        // status line (they count against the header limit).
        if (line->isEmpty()) return std::nullopt;
        if (!parseStatusLine(*line))
            return fail(
                Failure::Malformed,
                QStringLiteral("invalid status line \"%1\"").arg(QString::fromLatin1(line->left(40))));
        m_phase = Phase::Headers;
        return std::nullopt;
    }
    if (line->isEmpty()) {
        if (m_phase == Phase::Trailers) {
            m_phase = Phase::Done;
            return Result::Done;
        }
        return headersDone();
    }
    if ((line->at(0) == ' ' || line->at(0) == '\t') && !m_headers.isEmpty()) {
        // An old-style folded line continues the previous value.
        m_headers.last().second += ' ' + line->trimmed();
        return std::nullopt;
    }
    const qsizetype colon = line->indexOf(':');
    if (colon <= 0 || !isToken(line->left(colon)))
        return fail(Failure::Malformed, QStringLiteral("invalid header line"));
    // Trailers arrive after the body and are kept after the headers.
    m_headers.add(line->left(colon), line->mid(colon + 1).trimmed());
    return std::nullopt;
}

// A body of a known length, or one that lasts until the connection closes.
std::optional<HttpResponseParser::Result> HttpResponseParser::stepBody() {
    const QByteArrayView rest = QByteArrayView(m_buffer).sliced(m_pos);
    if (m_bodyKind == BodyKind::UntilClose) {
        if (!appendBody(rest)) return fail(Failure::TooLarge, QStringLiteral("body over the limit"));
        m_pos = m_buffer.size();
        return Result::NeedMore;
    }
    const qsizetype take = qsizetype(qMin<qint64>(m_remaining, rest.size()));
    appendBody(rest.first(take));
    m_pos += take;
    m_remaining -= take;
    if (m_remaining > 0) return Result::NeedMore;
    m_phase = Phase::Done;
    return Result::Done;
}

std::optional<HttpResponseParser::Result> HttpResponseParser::stepChunkSize() {
    // A size line (extensions included) longer than this is refused
    // whether or not its end has arrived, so every split reads alike.
    constexpr qsizetype kMaxChunkLine = 1024;
    const std::optional<QByteArray> line = takeLine();
    if (!line) {
        if (m_buffer.size() - m_pos > kMaxChunkLine)
            return fail(Failure::Malformed, QStringLiteral("invalid chunk size"));
        return Result::NeedMore;
    }
    if (line->size() > kMaxChunkLine) return fail(Failure::Malformed, QStringLiteral("invalid chunk size"));
    const std::optional<qint64> read = cleanLine(*line) ? chunkSize(*line) : std::nullopt;
    if (!read) return fail(Failure::Malformed, QStringLiteral("invalid chunk size"));
    const qint64 size = *read;
    if (m_body.size() + size > m_maxBody)
        return fail(Failure::TooLarge, QStringLiteral("body over the limit"));
    if (size == 0) {
        m_headBytes = 0;
        m_phase = Phase::Trailers;
        return std::nullopt;
    }
    m_remaining = size;
    m_phase = Phase::ChunkData;
    return std::nullopt;
}

std::optional<HttpResponseParser::Result> HttpResponseParser::stepChunkData() {
    const QByteArrayView rest = QByteArrayView(m_buffer).sliced(m_pos);
    const qsizetype take = qsizetype(qMin<qint64>(m_remaining, rest.size()));
    appendBody(rest.first(take));
    m_pos += take;
    m_remaining -= take;
    if (m_remaining > 0) return Result::NeedMore;
    m_phase = Phase::ChunkEnd;
    return std::nullopt;
}

// The CRLF after a chunk's data.
std::optional<HttpResponseParser::Result> HttpResponseParser::stepChunkEnd() {
    const std::optional<QByteArray> line = takeLine();
    if (!line) {
        if (m_buffer.size() - m_pos >= 2)
            return fail(Failure::Malformed, QStringLiteral("invalid chunk end"));
        return Result::NeedMore;
    }
    if (!line->isEmpty()) return fail(Failure::Malformed, QStringLiteral("invalid chunk end"));
    m_phase = Phase::ChunkSize;
    return std::nullopt;
}

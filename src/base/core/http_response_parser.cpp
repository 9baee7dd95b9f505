#include "core/http_response_parser.h"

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

HttpResponseParser::Result HttpResponseParser::feed(QByteArrayView bytes) {
    if (m_phase == Phase::Done) return Result::Done;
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
        // Transfer-Encoding wins over Content-Length. Only "chunked" as the
        // last coding frames the body; anything else runs until the close.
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

HttpResponseParser::Result HttpResponseParser::step() {
    for (;;) {
        switch (m_phase) {
        case Phase::StatusLine:
        case Phase::Headers:
        case Phase::Trailers: {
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
            if (m_phase == Phase::StatusLine) {
                if (!parseStatusLine(*line))
                    return fail(Failure::Malformed, QStringLiteral("invalid status line \"%1\"")
                                                        .arg(QString::fromLatin1(line->left(40))));
                m_phase = Phase::Headers;
                continue;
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
                continue;
            }
            const qsizetype colon = line->indexOf(':');
            if (colon <= 0) return fail(Failure::Malformed, QStringLiteral("invalid header line"));
            // Trailers arrive after the body and are kept after the headers.
            m_headers.add(line->left(colon).trimmed(), line->mid(colon + 1).trimmed());
            continue;
        }
        case Phase::Body: {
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
        case Phase::ChunkSize: {
            const std::optional<QByteArray> line = takeLine();
            if (!line) {
                if (m_buffer.size() - m_pos > 1024)
                    return fail(Failure::Malformed, QStringLiteral("invalid chunk size"));
                return Result::NeedMore;
            }
            const qsizetype semicolon = line->indexOf(';'); // chunk extensions are ignored
            const QByteArray hex = (semicolon < 0 ? *line : line->left(semicolon)).trimmed();
            bool ok = false;
            const qint64 size = hex.size() <= 15 ? hex.toLongLong(&ok, 16) : -1;
            if (!ok || size < 0 || hex.startsWith('+') || hex.startsWith('-'))
                return fail(Failure::Malformed, QStringLiteral("invalid chunk size"));
            if (m_body.size() + size > m_maxBody)
                return fail(Failure::TooLarge, QStringLiteral("body over the limit"));
            if (size == 0) {
                m_headBytes = 0;
                m_phase = Phase::Trailers;
                continue;
            }
            m_remaining = size;
            m_phase = Phase::ChunkData;
            continue;
        }
        case Phase::ChunkData: {
            const QByteArrayView rest = QByteArrayView(m_buffer).sliced(m_pos);
            const qsizetype take = qsizetype(qMin<qint64>(m_remaining, rest.size()));
            appendBody(rest.first(take));
            m_pos += take;
            m_remaining -= take;
            if (m_remaining > 0) return Result::NeedMore;
            m_phase = Phase::ChunkEnd;
            continue;
        }
        case Phase::ChunkEnd: {
            const std::optional<QByteArray> line = takeLine();
            if (!line) {
                if (m_buffer.size() - m_pos >= 2)
                    return fail(Failure::Malformed, QStringLiteral("invalid chunk end"));
                return Result::NeedMore;
            }
            if (!line->isEmpty()) return fail(Failure::Malformed, QStringLiteral("invalid chunk end"));
            m_phase = Phase::ChunkSize;
            continue;
        }
        case Phase::Done:
            return Result::Done;
        case Phase::Failed:
            return Result::Failed;
        }
    }
}

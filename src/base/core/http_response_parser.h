#pragma once

#include "core/http.h"

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

// Reads one HTTP/1.1 response from the bytes of a connection, fed as they
// arrive (a write can end anywhere: inside the status line, a header, a chunk
// size). No sockets here, so every framing case is testable from plain bytes.
//
// States: StatusLine → Headers → (1xx: StatusLine again) → one of
//   none (HEAD, 204, 304) | Length | ChunkSize ⇄ ChunkData → Trailers | UntilClose
// → Done. Anything malformed, too large or cut short ends in Failed.
class HttpResponseParser {
public:
    enum class Result { NeedMore, Done, Failed };
    enum class Failure { None, Malformed, TooLarge, Truncated };

    // `headRequest`: the answer to HEAD has no body whatever its headers say.
    HttpResponseParser(bool headRequest, qint64 maxBodyBytes);

    Result feed(QByteArrayView bytes);
    // The peer closed the connection: ends a body that runs until the close,
    // anything else unfinished is cut short.
    Result closed();

    int status() const { return m_status; }
    const HttpHeaders &headers() const { return m_headers; }
    QByteArray takeBody() { return std::move(m_body); }
    // The connection can carry another request after this answer (bytes
    // past its end would be read as the next answer: not then).
    bool reusable() const {
        return m_keepAlive && m_phase == Phase::Done && m_bodyKind != BodyKind::UntilClose &&
               m_pos == m_buffer.size();
    }
    // Nothing of an answer has arrived yet (a kept connection that the server
    // closed meanwhile looks like this).
    bool nothingReceived() const { return !m_sawBytes; }
    Failure failure() const { return m_failure; }
    const QString &failureDetail() const { return m_detail; }

private:
    enum class Phase { StatusLine, Headers, Body, ChunkSize, ChunkData, ChunkEnd, Trailers, Done, Failed };
    enum class BodyKind { None, Length, Chunked, UntilClose };

    Result step();
    std::optional<Result> stepHeadLine();
    std::optional<Result> stepBody();
    std::optional<Result> stepChunkSize();
    std::optional<Result> stepChunkData();
    std::optional<Result> stepChunkEnd();
    Result fail(Failure kind, QString detail);
    // The next line without its CRLF (a bare LF is accepted), or absent when
    // it has not fully arrived.
    std::optional<QByteArray> takeLine();
    static bool cleanLine(const QByteArray &line);
    bool parseStatusLine(const QByteArray &line);
    Result headersDone();
    bool appendBody(QByteArrayView bytes);

    bool m_head;
    qint64 m_maxBody;
    QByteArray m_buffer;
    qsizetype m_pos = 0;
    qsizetype m_headBytes = 0;
    bool m_sawBytes = false;

    Phase m_phase = Phase::StatusLine;
    BodyKind m_bodyKind = BodyKind::None;
    int m_status = 0;
    bool m_http10 = false;
    bool m_keepAlive = true;
    HttpHeaders m_headers;
    QByteArray m_body;
    qint64 m_remaining = 0; // of a Content-Length body or of the current chunk
    Failure m_failure = Failure::None;
    QString m_detail;
};

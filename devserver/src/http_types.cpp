/*
 * Builds the replies that handlers send and reads the JSON they receive. A handler passes its
 * request to JsonBody::object, wraps the result in Fields and reads members by type; a mistake at
 * either step ends as a ready 400 reply. Fields remembers the first error only, so a caller may
 * read several members and then ask failed() once, before it uses the values. The error replies
 * are built on Reply::json, which gives them the same JSON content type.
 */
#include "http_types.h"

#include <QJsonDocument>

namespace devserver {

// An absent header and one with an empty value both give an empty result.
QByteArray Request::header(const QByteArray &name) const {
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) return h.second;
    return {};
}

Reply Reply::json(int status, const QJsonObject &o) {
    Reply r;
    r.status = status;
    r.body = QJsonDocument(o).toJson(QJsonDocument::Compact);
    return r;
}

Reply Reply::json(int status, const QJsonArray &a) {
    Reply r;
    r.status = status;
    r.body = QJsonDocument(a).toJson(QJsonDocument::Compact);
    return r;
}

// Clears the content type as well, since the default would announce JSON for a body that does not
// exist.
Reply Reply::empty(int status) {
    Reply r;
    r.status = status;
    r.contentType.clear();
    return r;
}

Reply Reply::error(int status, const QString &detail, const QString &code) {
    QJsonObject o{{QStringLiteral("detail"), detail}};
    if (!code.isEmpty()) o.insert(QStringLiteral("code"), code);
    return json(status, o);
}

// The reason appears twice, in "detail" for people and under "fields" for programs: member "count"
// with "must not be 0" gives the detail "count: must not be 0". Both texts go into one arg call,
// so a "%1" inside the member name is not replaced.
Reply Reply::fieldError(const QString &member, const QString &reason) {
    QJsonObject o{{QStringLiteral("detail"), QStringLiteral("%1: %2").arg(member, reason)},
                  {QStringLiteral("code"), QStringLiteral("invalid")},
                  {QStringLiteral("fields"), QJsonObject{{member, QJsonArray{reason}}}}};
    return json(400, o);
}

// Writes to `error` only when it returns nothing. A body of spaces or line breaks counts as empty.
std::optional<QJsonObject> JsonBody::object(const Request &r, Reply &error) {
    if (r.body.trimmed().isEmpty()) return QJsonObject{};
    QJsonParseError pe;
    const auto doc = QJsonDocument::fromJson(r.body, &pe);
    if (pe.error != QJsonParseError::NoError) {
        error = Reply::error(400, QStringLiteral("Malformed JSON: %1").arg(pe.errorString()),
                             QStringLiteral("parse_error"));
        return std::nullopt;
    }
    // Valid JSON can still be a list, such as [1], which the parser accepts.
    if (!doc.isObject()) {
        error = Reply::error(400, QStringLiteral("The body must be a JSON object"),
                             QStringLiteral("parse_error"));
        return std::nullopt;
    }
    return doc.object();
}

// Nothing is returned both for an absent member and for a wrong type; only failed() tells them
// apart. A later error does not replace an earlier one.
std::optional<QString> Fields::string(const QString &key) {
    const auto v = m_o.value(key);
    if (v.isUndefined() || v.isNull()) return std::nullopt;
    if (!v.isString()) {
        if (!m_error) m_error = Reply::fieldError(key, QStringLiteral("must be a string"));
        return std::nullopt;
    }
    return v.toString();
}

std::optional<bool> Fields::boolean(const QString &key) {
    const auto v = m_o.value(key);
    if (v.isUndefined() || v.isNull()) return std::nullopt;
    if (!v.isBool()) {
        if (!m_error) m_error = Reply::fieldError(key, QStringLiteral("must be true or false"));
        return std::nullopt;
    }
    return v.toBool();
}

// Also returns nothing when an earlier read on the same object failed, even if this member is
// fine, so check failed() before using the result. With allowEmpty, "" passes but an absent or
// null member is still refused. Spaces alone count as empty otherwise, yet an accepted value is
// returned untrimmed.
std::optional<QString> Fields::requiredString(const QString &key, bool allowEmpty) {
    auto s = string(key);
    if (m_error) return std::nullopt;
    if (!s || (!allowEmpty && s->trimmed().isEmpty())) {
        m_error = Reply::fieldError(key, QStringLiteral("This field is required."));
        return std::nullopt;
    }
    return s;
}

// A code not listed, such as 418, gets the word "Status", so the phrase is never empty. Planted
// faults can carry any status from 100 to 599.
QByteArray reasonPhrase(int status) {
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 402:
        return "Payment Required";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 413:
        return "Payload Too Large";
    case 415:
        return "Unsupported Media Type";
    case 422:
        return "Unprocessable Entity";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return "Status";
    }
}

} // namespace devserver

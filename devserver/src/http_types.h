#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrlQuery>

#include <functional>
#include <optional>

namespace devserver {

// One HTTP request as the handlers see it: copied out of the server's own
// request object, so a handler may answer later without touching it again.
struct Request {
    QByteArray method; // "GET", "POST", …
    QString path;      // decoded path, e.g. "/api/login/"
    QUrlQuery query;
    QList<QPair<QByteArray, QByteArray>> headers; // as received, in order
    QByteArray body;
    QHostAddress peer;
    QStringList params; // captures of the route's pattern

    QByteArray header(const QByteArray &name) const; // case-insensitive, first match
};

struct Reply {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    QList<QPair<QByteArray, QByteArray>> headers;
    bool closeConnection = false; // drop the connection without an answer (fault injection)

    static Reply json(int status, const QJsonObject &o);
    static Reply json(int status, const QJsonArray &a);
    static Reply empty(int status); // no body (204 and friends)
    // {"detail": …, "code": …}; the code is left out when empty.
    static Reply error(int status, const QString &detail, const QString &code = {});
    // Field errors of a refused body: {"detail": …, "code": "invalid", "fields": {member: [reason]}}.
    static Reply fieldError(const QString &member, const QString &reason);
};

using Respond = std::function<void(Reply)>;

// Body parsing shared by every handler that takes a JSON object.
struct JsonBody {
    // An empty body counts as {}; anything that is not a JSON object is refused
    // with 400 and a JSON error in `error`.
    static std::optional<QJsonObject> object(const Request &r, Reply &error);
};

// Typed reads of members with a 400 when the type is wrong.
class Fields {
public:
    explicit Fields(const QJsonObject &o) : m_o(o) {}
    // Nothing when absent or null; an error when present with another type.
    std::optional<QString> string(const QString &key);
    std::optional<bool> boolean(const QString &key);
    std::optional<QString> requiredString(const QString &key, bool allowEmpty = false);
    bool failed() const { return m_error.has_value(); }
    Reply error() const { return *m_error; }

private:
    QJsonObject m_o;
    std::optional<Reply> m_error;
};

QByteArray reasonPhrase(int status);

} // namespace devserver

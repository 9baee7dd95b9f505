#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

// Request or response headers, in order.
struct HttpHeaders : QList<QPair<QByteArray, QByteArray>> {
    HttpHeaders &add(const QByteArray &name, const QByteArray &value) {
        append(qMakePair(name, value));
        return *this;
    }
    // The first value under `name` (any case), empty when there is none.
    QByteArray valueOf(const QByteArray &name) const {
        for (const auto &h : *this)
            if (h.first.compare(name, Qt::CaseInsensitive) == 0) return h.second;
        return {};
    }
};

// What came back: any HTTP status is an answer (4xx and 5xx included); only
// transport failures throw.
struct HttpResponse {
    int status = 0;
    QByteArray body;
    HttpHeaders headers;
    QUrl url;

    QString text() const { return QString::fromUtf8(body); }
    bool ok() const { return status >= 200 && status <= 299; }
    QByteArray header(const QByteArray &name) const { return headers.valueOf(name); }
};

// The one HTTP client of the program: HTTP/1.1 over our own sockets, so a
// request carries exactly the headers its caller gives (plus Host and a
// body's length), nothing a library adds on its own. Every request has its
// own bound; a transport failure throws AppException whose text keeps the
// words screens recognise: "timeout", "Failed host lookup", "Connection
// refused", "Network is unreachable", "SocketException", "HandshakeException".
// Redirects are followed (never from https to http, at most 10, without
// Authorization to another origin); connections are kept alive between
// requests, and a request is never sent twice unless repeating it changes
// nothing (docs/http.md: GET, HEAD, OPTIONS, TRACE, PUT; never POST, PATCH
// or DELETE).
class Http {
public:
    // Forgets the connections kept alive for later requests (after a route
    // change they would send from the old address and hang): later requests
    // open new ones. Requests in flight finish normally (their connections
    // are closed afterwards), and nothing waits.
    static void forgetKeptConnections();

    // `timeout` absent = no bound of our own (only the few calls the product
    // deliberately leaves unbounded).
    static QCoro::Task<HttpResponse> send(QByteArray method, QUrl url, HttpHeaders headers = {},
                                          QByteArray body = {},
                                          std::optional<std::chrono::milliseconds> timeout = std::nullopt);

    static QCoro::Task<HttpResponse> get(QUrl url, HttpHeaders headers,
                                         std::optional<std::chrono::milliseconds> timeout) {
        return send("GET", std::move(url), std::move(headers), {}, timeout);
    }

    // The back end's address for `path` (a path beginning with "/"), from the
    // API base URL. The platform layer tells where that comes from (the
    // settings it holds); until it does, the default settings' URL.
    static QUrl apiUrl(const QString &path);
    static void setApiBaseUrl(std::function<QString()> base);

    // Bodies larger than this are refused as a transport failure: nothing the
    // client reads is that big, and a hostile or broken server must not make
    // the client buffer without end.
    static constexpr qint64 kMaxBodyBytes = 8 * 1024 * 1024;
};

// JSON helpers that never throw.
namespace json {
// The decoded value, or absent when the text is not JSON.
std::optional<QJsonValue> tryParse(const QByteArray &text);
// The text form of a JSON value as a lenient reader would print it: strings as
// they are, numbers without a trailing ".0" when integral, true/false, null as
// absent.
std::optional<QString> asText(const QJsonValue &v);
QByteArray compact(const QJsonValue &v);
// A JSON object text with its members in the given order (QJsonObject sorts
// its keys; request bodies keep the order the back end documents).
using Members = QList<QPair<QString, QJsonValue>>;
QByteArray ordered(const Members &members);
} // namespace json

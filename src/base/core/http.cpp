/*
 * Sends a request through httpExchange hop by hop until an answer is no redirect or may not be
 * followed, and converts between JSON text and values. Method, headers and body are the loop's own
 * copies, so what one hop changes stays changed for those after it. A redirect that is not
 * followed comes back as an ordinary answer, while failures of the exchange pass through as
 * exceptions. The API base is a replaceable function kept for the whole process and asked again
 * for each address built.
 */
#include "core/http.h"

#include "core/app_settings.h"
#include "core/errors.h"
#include "core/http_connection.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <functional>

namespace {
// Enough for any sane chain of moved addresses; a loop ends here.
constexpr int kMaxRedirects = 10;

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool sameOrigin(const QUrl &a, const QUrl &b) {
    return httpOrigin(a) == httpOrigin(b);
}

bool supported(const QUrl &url) {
    return url.isValid() &&
           (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) &&
           !url.host().isEmpty();
}
} // namespace

void Http::forgetKeptConnections() {
    // Closing idle sockets costs nothing and waits for nothing; requests in
    // flight keep their connections until their answer is read.
    HttpKeptConnections::forget();
}

namespace {
std::function<QString()> &apiBase() {
    static std::function<QString()> base = [] { return AppSettings{}.apiBaseUrl; };
    return base;
}
} // namespace

void Http::setApiBaseUrl(std::function<QString()> base) {
    apiBase() = std::move(base);
}

QUrl Http::apiUrl(const QString &path) {
    return QUrl(apiBase()() + path);
}

QCoro::Task<HttpResponse> Http::send(QByteArray method, QUrl url, HttpHeaders headers, QByteArray body,
                                     std::optional<std::chrono::milliseconds> timeout) {
    // Fixed once, before the first hop: with a 10 s timeout, a redirect that took 4 s leaves 6 s
    // for all the rest.
    const QDeadlineTimer deadline =
        timeout ? QDeadlineTimer(*timeout, Qt::PreciseTimer) : QDeadlineTimer(QDeadlineTimer::Forever);
    const QString timeoutMessage =
        timeout ? QStringLiteral("TimeoutException: timeout after %1 ms (%2 %3)")
                      .arg(timeout->count())
                      .arg(QString::fromLatin1(method), url.toString(QUrl::RemoveQuery))
                : QString();
    if (!supported(url))
        throw AppException(QStringLiteral("SocketException: unsupported address '%1'").arg(url.toString()));

    QUrl current = url;
    for (int hop = 0;; ++hop) {
        HttpResponse res = co_await httpExchange(method, current, headers, body, deadline, timeoutMessage);
        // httpExchange put the hop's own address here; callers get back the one they asked for,
        // even after redirects.
        res.url = url;
        // hop counts from 0, so ten redirects are followed and the eleventh answer is returned
        // even if it redirects again.
        if (!isRedirect(res.status) || hop == kMaxRedirects) co_return res;
        const QByteArray location = res.header("Location");
        const QUrl next = current.resolved(QUrl::fromEncoded(location));
        // Never from https to http: the answer stands as it came.
        const bool lessSafe =
            current.scheme() == QLatin1String("https") && next.scheme() != QLatin1String("https");
        if (location.isEmpty() || !supported(next) || lessSafe) co_return res;
        // 303 asks for a GET; browsers (and servers expecting them) do the
        // same for a POST moved by 301/302. 307/308 repeat the request as is.
        if ((res.status == 303 && method != "HEAD") ||
            ((res.status == 301 || res.status == 302) && method == "POST")) {
            method = "GET";
            body.clear();
        }
        // Compared with the previous hop, not the first; once dropped, Authorization does not
        // return even if a later hop leads back to the first origin.
        if (!sameOrigin(current, next)) {
            HttpHeaders kept;
            for (const auto &h : headers)
                if (h.first.compare("Authorization", Qt::CaseInsensitive) != 0) kept.append(h);
            headers = kept;
        }
        current = next;
    }
}

namespace json {
std::optional<QJsonValue> tryParse(const QByteArray &text) {
    QJsonParseError err{};
    // QJsonDocument only takes objects and arrays; wrap to accept any value.
    const QByteArray trimmed = text.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    QJsonDocument doc = QJsonDocument::fromJson("[" + trimmed + "]", &err);
    // Text such as "1,2" becomes a valid array once wrapped; the size check rejects it.
    if (err.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1)
        return std::nullopt;
    return doc.array().at(0);
}

std::optional<QString> asText(const QJsonValue &v) {
    switch (v.type()) {
    case QJsonValue::String:
        return v.toString();
    case QJsonValue::Bool:
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        const double d = v.toDouble();
        // Below 9.0e15 a double holds every integer exactly and the cast cannot overflow: 3.0
        // gives "3", while 2.5 takes the line below.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e15)
            return QString::number(static_cast<qint64>(d));
        return QString::number(d, 'g', 17);
    }
    case QJsonValue::Array:
    case QJsonValue::Object:
        return QString::fromUtf8(compact(v));
    default:
        return std::nullopt;
    }
}

QByteArray ordered(const Members &members) {
    QByteArray out = "{";
    bool first = true;
    for (const auto &[key, value] : members) {
        if (!first) out += ',';
        first = false;
        // Going through compact quotes and escapes the key; a key listed twice is written twice.
        out += compact(QJsonValue(key));
        out += ':';
        out += compact(value);
    }
    out += '}';
    return out;
}

QByteArray compact(const QJsonValue &v) {
    if (v.isObject()) return QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact);
    if (v.isArray()) return QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact);
    // A scalar is wrapped in an array and the brackets cut off again: true becomes "[true]", then
    // "true".
    QByteArray wrapped = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}
} // namespace json

/*
 * Talks to the Zorvik back end over HTTP and builds the address of its status socket. The list,
 * status and disconnect calls go through _get or _post into one shared sender, which adds the
 * plan's headers and turns exceptions from the request into an empty optional. Each public call
 * then applies its own test to the status code and body. The session check builds its request
 * separately, with fewer headers and its own time bound.
 */
#include "zorvik/zorvik_service.h"

#include "account/auth_service.h"
#include "core/durations.h"
#include "i18n/app_locale.h"
#include "platform/platform.h"

#include <QJsonArray>

// A code sent as " DE " becomes "de". A missing code becomes an empty string, which fetchCountries
// filters out.
ZorvikCountry ZorvikCountry::fromJson(const QJsonObject &obj) {
    const QString code = json::asText(obj.value(QLatin1String("code"))).value_or(QString());
    return {code.toLower().trimmed()};
}

HttpHeaders ZorvikService::_headers(const std::optional<QString> &languageTag, const QString &token) {
    HttpHeaders h;
    h.add("Authorization", "Bearer " + token.toUtf8());
    // An unset tag and an empty one both fall back to "en", so the header always has a value.
    h.add("Accept-Language",
          (languageTag && !languageTag->isEmpty() ? *languageTag : QStringLiteral("en")).toUtf8());
    h.add("X-Service", "Zorvik");
    h.add("Content-Type", "application/json");
    return h;
}

namespace {
QCoro::Task<std::optional<HttpResponse>> send(QByteArray method, QString path) {
    // The locale is read once per call, so a retried attempt carries the same tag.
    const std::optional<QString> tag = AppLocale::load();
    const QUrl url = Http::apiUrl(path);
    try {
        // Named first: a temporary inside a co_await expression is mis-destroyed by g++ 12.
        const AuthService::Send send = [method, url, tag](QString token) {
            return Http::send(method, url, ZorvikService::_headers(tag, token), {},
                              Durations::get().zorvikRequest);
        };
        co_return co_await AuthService::authenticatedRequest(send);
    } catch (...) {
        // Time-out, socket error or anything else: nothing.
        co_return std::nullopt;
    }
}
} // namespace

QCoro::Task<std::optional<HttpResponse>> ZorvikService::_get(QString path) {
    return send("GET", std::move(path));
}
QCoro::Task<std::optional<HttpResponse>> ZorvikService::_post(QString path) {
    return send("POST", std::move(path));
}

std::optional<QJsonValue> ZorvikService::_tryJson(const QByteArray &text) {
    return json::tryParse(text);
}

// A failed parse and a JSON value that is not an object both give nothing, so callers have one
// case to handle.
std::optional<QJsonObject> ZorvikService::_asMap(const std::optional<QJsonValue> &value) {
    if (value && value->isObject()) return value->toObject();
    return std::nullopt;
}

QCoro::Task<QList<ZorvikCountry>> ZorvikService::fetchCountries() {
    const auto res = co_await _get(QStringLiteral("/api/zorvik/countries/"));
    QList<ZorvikCountry> out;
    if (!res || !res->ok()) co_return out;
    const auto decoded = _tryJson(res->body);
    QJsonArray list;
    // Two shapes are accepted: an object with a "countries" array, or a bare array. Anything else
    // leaves the list empty, the same result as a failed request.
    if (decoded && decoded->isObject() && decoded->toObject().value(QLatin1String("countries")).isArray())
        list = decoded->toObject().value(QLatin1String("countries")).toArray();
    else if (decoded && decoded->isArray())
        list = decoded->toArray();
    for (const QJsonValue &v : list) {
        if (!v.isObject()) continue;
        ZorvikCountry c = ZorvikCountry::fromJson(v.toObject());
        if (!c.code.isEmpty()) out.append(c);
    }
    co_return out;
}

QCoro::Task<std::optional<QJsonObject>> ZorvikService::fetchStatus() {
    const auto res = co_await _get(QStringLiteral("/api/zorvik/status/"));
    // Accepts exactly 200, whereas the country and disconnect calls accept any 2xx.
    if (!res || res->status != 200) co_return std::nullopt;
    co_return _asMap(_tryJson(res->body));
}

QCoro::Task<std::optional<QJsonObject>> ZorvikService::disconnectVpn() {
    const auto res = co_await _post(QStringLiteral("/api/zorvik/disconnect/"));
    if (!res || !res->ok()) co_return std::nullopt;
    const auto m = _asMap(_tryJson(res->body));
    // A successful status can still carry a refusal: {"error": "busy"} gives nothing, while
    // {"error": null} counts as success and the map is returned.
    if (m && m->contains(QLatin1String("error")) && !m->value(QLatin1String("error")).isNull())
        co_return std::nullopt; // the back end refused
    co_return m;
}

// Does not use _get, because this request sends neither the language nor the X-Service header and
// has its own time limit. No response, a status outside 2xx and an exception all give false.
QCoro::Task<bool> ZorvikService::checkSession() {
    const QUrl url = Http::apiUrl(QStringLiteral("/api/ping-auth/"));
    try {
        // Named first: a temporary inside a co_await expression is mis-destroyed by g++ 12.
        const AuthService::Send send = [url](QString token) {
            HttpHeaders h;
            h.add("Content-Type", "application/json");
            h.add("Authorization", "Bearer " + token.toUtf8());
            // Bounded (the check must not hold the socket back for ever on a
            // back end that never answers).
            return Http::send("GET", url, h, {}, Durations::get().zorvikSessionCheck);
        };
        const auto res = co_await AuthService::authenticatedRequest(send);
        co_return res && res->ok();
    } catch (...) {
        co_return false;
    }
}

QUrl ZorvikService::statusSocketUrl(const QString &token) {
    return QUrl(Platform::settings().webSocketBaseUrl() + QStringLiteral("/ws/zorvik_status/?token=") +
                token);
}

/*
 * Sends authenticated requests to the back end and decodes its JSON answers. Single requests and
 * page reads share one path: the headers are built for the current token, AuthService runs the
 * attempt, and a missing session or failed status becomes an AppException. Decoding is separate
 * from sending, so callers that expect no body can ignore it. Paged lists are read by following
 * each answer's "next" until there is none, joining the items in order.
 */
#include "quelta/quelta_http.h"

#include "account/auth_service.h"
#include "core/async.h"
#include "core/errors.h"
#include "i18n/app_locale.h"
#include "support/device_id_service.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QSet>
#include <QUrlQuery>

namespace QueltaHttp {

// The sets differ in what the request needs: C carries the bearer token alone, for requests
// without a body, B adds the JSON content type, A the language as well, and D also identifies the
// device and platform. A missing or empty language tag falls back to "en".
HttpHeaders headers(HeaderSet set, const QString &token, const std::optional<QString> &languageTag) {
    const QByteArray bearer = "Bearer " + token.toUtf8();
    const QByteArray lang =
        (languageTag && !languageTag->isEmpty() ? *languageTag : QStringLiteral("en")).toUtf8();
    HttpHeaders h;
    switch (set) {
    case HeaderSet::A:
        h.add("Authorization", bearer).add("Content-Type", "application/json").add("Accept-Language", lang);
        break;
    case HeaderSet::B:
        h.add("Authorization", bearer).add("Content-Type", "application/json");
        break;
    case HeaderSet::C:
        h.add("Authorization", bearer);
        break;
    case HeaderSet::D:
        h.add("Content-Type", "application/json")
            .add("Authorization", bearer)
            .add("Accept-Language", lang)
            .add("X-Device-Id", DeviceIdService::getDeviceId().toUtf8())
            .add("X-App-Platform", "windows");
        break;
    }
    return h;
}

namespace {

QCoro::Task<HttpResponse> sendUrl(QByteArray method, QUrl url, HeaderSet set, QByteArray body,
                                  std::chrono::milliseconds limit, QString label) {
    // Read once: a repeat after a token refresh carries the same tag.
    const std::optional<QString> tag = AppLocale::load();
    // Named first: a temporary inside a co_await expression is mis-destroyed by g++ 12.
    const AuthService::Send attempt = [method, url, set, body, tag, limit](QString token) {
        // Headers are rebuilt on every attempt because the token may have changed since the last
        // one; the time limit likewise applies to each attempt, not to their sum.
        return Http::send(method, url, headers(set, token, tag), body, limit);
    };
    const std::optional<HttpResponse> res = co_await AuthService::authenticatedRequest(attempt);
    // No response at all means there was no session to send with, which is kept apart from an HTTP
    // error.
    if (!res) throw AppException(QStringLiteral("Sin sesión"));
    // The label tells the user which request failed, as in "clients HTTP 500: …".
    if (!res->ok())
        throw AppException(QStringLiteral("%1 HTTP %2: %3").arg(label).arg(res->status).arg(res->text()));
    co_return *res;
}

QJsonValue parseOrThrow(const QByteArray &body) {
    QJsonParseError err{};
    // Wrapped so that any JSON value (not only objects and arrays) decodes.
    const QJsonDocument doc = QJsonDocument::fromJson("[" + body + "]", &err);
    // The size check refuses what the wrapping would otherwise let through: an empty body becomes
    // "[]" with 0 elements, and "1,2" becomes "[1,2]" with 2. Both parse without error, so they
    // get the fixed message instead of the parser's.
    if (err.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1)
        throw AppException(QStringLiteral("FormatException: ") +
                           (err.error != QJsonParseError::NoError
                                ? err.errorString()
                                : QStringLiteral("Unexpected end of input")));
    return doc.array().first();
}

} // namespace

QCoro::Task<HttpResponse> send(QByteArray method, QString path, HeaderSet set, QByteArray body,
                               std::chrono::milliseconds limit, QString label) {
    // The arguments are moved into the coroutine's own parameters, so they stay alive while it is
    // suspended, whatever the caller does.
    return sendUrl(std::move(method), Http::apiUrl(path), set, std::move(body), limit, std::move(label));
}

// Accepts a bare array, which has no further pages, or an object whose "results" is an array. Pass
// `next` to learn where the following page is.
QJsonArray decodeList(const QByteArray &body, const QString &label, std::optional<QString> *next) {
    const QJsonValue v = parseOrThrow(body);
    // Cleared before the shape is looked at, so a value left from an earlier page cannot be taken
    // for this one's.
    if (next) next->reset();
    if (v.isArray()) return v.toArray();
    if (v.isObject() && v.toObject().value(QLatin1String("results")).isArray()) {
        const QJsonObject o = v.toObject();
        if (next) {
            const auto n = json::asText(o.value(QLatin1String("next")));
            // A null, missing or blank "next" leaves it unset, which marks the last page.
            if (n && !n->trimmed().isEmpty()) *next = n->trimmed();
        }
        return o.value(QLatin1String("results")).toArray();
    }
    throw AppException(QStringLiteral("Respuesta inválida ") + label);
}

QJsonObject decodeObject(const QByteArray &body, const QString &label) {
    const QJsonValue v = parseOrThrow(body);
    if (!v.isObject()) throw AppException(QStringLiteral("Respuesta inválida ") + label);
    return v.toObject();
}

QCoro::Task<QJsonArray> fetchAllPages(QString path, HeaderSet set, std::chrono::milliseconds limit,
                                      QString label) {
    // A server that keeps answering "next" (or points back to a page already
    // read) must not keep the client reading for ever.
    constexpr int kMaxPages = 200;
    // Kept for the whole loop: every "next" is resolved against it and must match its scheme, host
    // and port.
    const QUrl first = Http::apiUrl(path);
    QUrl url = first;
    QJsonArray all;
    QSet<QString> seen;
    for (int page = 0; page < kMaxPages; ++page) {
        seen.insert(url.toString());
        const QByteArray noBody;
        // The limit bounds each page's request, so a list of 3 pages may take up to three times as
        // long. A failure on any page raises and drops the items already gathered.
        const HttpResponse res = co_await sendUrl("GET", url, set, noBody, limit, label);
        std::optional<QString> next;
        const QJsonArray items = decodeList(res.body, label, &next);
        for (const QJsonValue &v : items)
            all.append(v);
        if (!next) co_return all;
        // "next" may be absolute or relative; it must stay on the back end's
        // host, or the session's token would go elsewhere.
        const QUrl resolved = first.resolved(QUrl(*next));
        if (resolved.scheme() != first.scheme() || resolved.host() != first.host() ||
            resolved.port() != first.port())
            throw AppException(QStringLiteral("Respuesta inválida ") + label);
        // A page already read ends the list normally, with its items counted once. If page 2
        // points back to page 1, the result is pages 1 and 2.
        if (seen.contains(resolved.toString())) co_return all;
        url = resolved;
    }
    co_return all;
}

} // namespace QueltaHttp

/*
 * Fetches an invited user's tunnel configuration, reads and updates the profile, and looks up the
 * public address. The account calls share one helper that sends through
 * AuthService::authenticatedRequest, so token renewal and account gates apply to them, and each
 * method then turns a missing session or a bad status into an exception. The public address lookup
 * goes out directly, without the session.
 */
#include "invited/invited_service.h"

#include "account/auth_service.h"
#include "core/app_settings.h"
#include "core/durations.h"
#include "core/errors.h"
#include "i18n/app_locale.h"
#include "platform/platform.h"
#include "support/device_id_service.h"
#include "tunnel/wg_conf_text.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QUrlQuery>

namespace {
const QString kConfPath = QStringLiteral("/api/quelta/invited/conf/");
const QString kProfilePath = QStringLiteral("/api/auth/user/");
const QString kUpdatePath = QStringLiteral("/api/auth/user/update/");

// One identified call. The headers are built inside `send`, so a repeat after
// a token refresh builds them anew.
QCoro::Task<std::optional<HttpResponse>> identified(QByteArray method, QString path, QByteArray body) {
    // An empty result means there was no usable session, not a failed request; callers must test
    // it before looking at the status. The lambda holds its own copies of method, address and body
    // because it may be run a second time after a renewal.
    const QUrl url = Http::apiUrl(path);
    // Named first: a temporary inside a co_await expression is mis-destroyed by g++ 12.
    const AuthService::Send send = [method, url, body](QString token) {
        return Http::send(method, url, InvitedService::_buildHeaders(token), body,
                          Durations::get().invitedRequest);
    };
    co_return co_await AuthService::authenticatedRequest(send);
}
} // namespace

HttpHeaders InvitedService::_buildHeaders(const QString &token) {
    const std::optional<QString> tag = AppLocale::load();
    HttpHeaders h;
    h.add("Authorization", "Bearer " + token.toUtf8());
    h.add("Content-Type", "application/json");
    h.add("X-Device-Id", DeviceIdService::getDeviceId().toUtf8());
    // Falls back to "en" when no locale is stored or the stored one is empty.
    h.add("Accept-Language", (tag && !tag->isEmpty() ? *tag : QStringLiteral("en")).toUtf8());
    return h;
}

InvitedConf InvitedService::_confFromBody(const QByteArray &body) {
    const auto decoded = json::tryParse(body);
    if (decoded && decoded->isObject()) {
        const QJsonObject obj = decoded->toObject();
        for (const char *member : {"conf", "wg_conf", "config"}) {
            const QJsonValue v = obj.value(QLatin1String(member));
            // Absent and null members pass the decision on, while a blank one ends the search.
            // With "conf" null and "wg_conf" filled, "wg_conf" is used; with "conf" holding only
            // spaces, a filled "config" is not looked at and the call throws.
            if (v.isUndefined() || v.isNull()) continue;
            const QString text = json::asText(v).value_or(QString());
            if (text.trimmed().isEmpty()) break;
            // The text is returned untrimmed; trimming serves only the blank test.
            return {text, json::asText(obj.value(QLatin1String("local_ip")))};
        }
        throw AppException(QStringLiteral("Conf vacío"));
    }
    // Reached when the body is not a JSON object, such as plain text or a JSON array. There is no
    // local address to read in this form.
    const QString text = QString::fromUtf8(body);
    if (!text.trimmed().isEmpty() && WgConfText::looksLikeConfig(text)) return {text, std::nullopt};
    throw AppException(QStringLiteral("Conf vacío"));
}

QCoro::Task<InvitedConf> InvitedService::fetchConf() {
    const auto res = co_await identified("GET", kConfPath, {});
    if (!res) throw AppException(QStringLiteral("Sin sesión"));
    if (!res->ok()) throw AppException(QStringLiteral("conf HTTP %1: %2").arg(res->status).arg(res->text()));
    co_return _confFromBody(res->body);
}

QCoro::Task<QJsonObject> InvitedService::fetchProfile() {
    const auto res = co_await identified("GET", kProfilePath, {});
    if (!res) throw AppException(QStringLiteral("Sin sesión"));
    if (!res->ok()) throw AppException(QStringLiteral("profile HTTP %1").arg(res->status));
    // Parsed with QJsonDocument so that the parser's own error text can go into the exception. An
    // empty body fails at this step, while a valid array passes it and is rejected by the object
    // test below.
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(res->body, &error);
    if (error.error != QJsonParseError::NoError)
        throw AppException(QStringLiteral("FormatException: ") + error.errorString());
    if (!doc.isObject()) throw AppException(QStringLiteral("Respuesta inválida"));
    co_return doc.object();
}

// The argument order differs from the order of the members in the body. The taken-address test
// searches the raw bytes, so it also works when the answer is not JSON, and it matches longer
// words such as "email_exists".
QCoro::Task<void> InvitedService::updateProfile(QString email, QString firstName, QString lastName) {
    const QByteArray body = json::ordered({{QStringLiteral("first_name"), firstName},
                                           {QStringLiteral("last_name"), lastName},
                                           {QStringLiteral("email"), email}});
    const auto res = co_await identified("PATCH", kUpdatePath, body);
    if (!res) throw AppException(QStringLiteral("update profile HTTP null"));
    // Looked at before the status: the back end reports a taken address with
    // 400 or with 200 and an error member, depending on its version.
    if (res->body.contains("email_exist")) throw EmailExistsException();
    if (!res->ok()) throw AppException(QStringLiteral("update profile HTTP %1").arg(res->status));
}

QCoro::Task<std::optional<QString>> InvitedService::fetchPublicIp() {
    try {
        QUrl url(Platform::settings().ipEchoUrl);
        // Starts from the query already in the configured address, so its own parameters are kept
        // and "format" is added after them.
        QUrlQuery query(url);
        query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
        url.setQuery(query);
        const HttpResponse r = co_await Http::get(url, {}, Durations::get().publicIpRequest);
        if (r.status != 200) co_return std::nullopt;
        const auto doc = json::tryParse(r.body);
        if (!doc || !(doc->isObject() || doc->isNull())) co_return std::nullopt;
        if (doc->isNull()) co_return std::nullopt;
        co_return json::asText(doc->toObject().value(QLatin1String("ip")));
    } catch (...) {
        co_return std::nullopt;
    }
}

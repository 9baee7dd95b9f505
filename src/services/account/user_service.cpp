/*
 * Reads and changes the signed-in user's profile and password through the back end. Each request
 * is built as a Send callback, gets its token from AuthService::authenticatedRequest, and has its
 * answer turned into a profile or a bool. A missing session or a refused request is not thrown: it
 * comes back as nullopt or false, with a console line for the refused request. fetchMe unwraps the
 * answer with _extractMap before UserProfile::fromJson reads it.
 */
#include "account/user_service.h"

#include "account/auth_service.h"
#include "core/durations.h"
#include "core/errors.h"
#include "core/http.h"
#include "i18n/app_locale.h"

#include <QJsonObject>
#include <QTextStream>

namespace {
// A missing key and a JSON null both give nullopt, which is what lets fromJson go on to a second
// spelling.
std::optional<QString> member(const QJsonObject &o, const char *name) {
    const QJsonValue v = o.value(QLatin1String(name));
    if (v.isUndefined() || v.isNull()) return std::nullopt;
    return json::asText(v);
}

void console(const QString &line) {
    QTextStream(stdout) << line << Qt::endl;
}
} // namespace

UserProfile UserProfile::fromJson(const QJsonObject &o) {
    UserProfile p;
    p.email = member(o, "email").value_or(QString());
    p.firstName = member(o, "first_name");
    // The camelCase key is read only when first_name gave no value, so first_name wins when both
    // are present. The last name works the same way.
    if (!p.firstName) p.firstName = member(o, "firstName");
    p.lastName = member(o, "last_name");
    if (!p.lastName) p.lastName = member(o, "lastName");
    p.phone = member(o, "phone");
    p.dni = member(o, "dni");
    p.address = member(o, "address");
    p.city = member(o, "city");
    p.provance = member(o, "provance");
    p.country = member(o, "country");
    p.plan = member(o, "plan");
    return p;
}

// Accepts a bare object or one wrapped in `data` or `result`, with `data` tried first. For
// example, {"data": {"email": "a"}} gives the inner object, while {"data": null, "email": "a"} is
// returned whole, because null is not an object. Only one level is unwrapped, and an array or
// plain value gives nullopt.
std::optional<QJsonObject> UserService::_extractMap(const QJsonValue &value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    if (o.value(QLatin1String("data")).isObject()) return o.value(QLatin1String("data")).toObject();
    if (o.value(QLatin1String("result")).isObject()) return o.value(QLatin1String("result")).toObject();
    return o;
}

// Nothing is caught here, so an exception from authenticatedRequest reaches the caller; nullopt
// stands for no session, a refused status, or a body that is not JSON or not an object.
QCoro::Task<std::optional<UserProfile>> UserService::fetchMe(QString service) {
    const QString lang = AppLocale::acceptLanguage();
    const QUrl url = Http::apiUrl(QStringLiteral("/api/me/"));
    // Named first: a temporary inside a co_await expression is mis-destroyed by g++ 12.
    const AuthService::Send send = [url, service, lang](QString token) {
        HttpHeaders h;
        h.add("Authorization", "Bearer " + token.toUtf8());
        h.add("X-Service", service.toUtf8());
        h.add("Accept-Language", lang.toUtf8());
        return Http::send("GET", url, h, {}, Durations::get().profileRequest);
    };
    const auto res = co_await AuthService::authenticatedRequest(send);
    if (!res) co_return std::nullopt;
    if (!res->ok()) {
        console(QStringLiteral("❌ fetchMe CODE=%1 BODY=%2").arg(res->status).arg(res->text()));
        co_return std::nullopt;
    }
    const auto decoded = json::tryParse(res->body);
    if (!decoded) {
        console(QStringLiteral("❌ fetchMe JSON decode error: FormatException BODY=") + res->text());
        co_return std::nullopt;
    }
    const auto map = _extractMap(*decoded);
    if (!map) co_return std::nullopt;
    co_return UserProfile::fromJson(*map);
}

QCoro::Task<bool> UserService::updateMe(QString firstName, QString lastName, QString phone, QString dni,
                                        QString address, QString city, QString province, QString country,
                                        QString service) {
    const QString lang = AppLocale::acceptLanguage();
    const QUrl url = Http::apiUrl(QStringLiteral("/api/me/"));
    // All eight fields go into the body, trimmed; an empty argument is passed on as an empty
    // string and not left out, so unchanged fields need their current values.
    const QByteArray body = json::ordered({
        {QStringLiteral("first_name"), firstName.trimmed()},
        {QStringLiteral("last_name"), lastName.trimmed()},
        {QStringLiteral("phone"), phone.trimmed()},
        {QStringLiteral("TIN"), dni.trimmed()},
        {QStringLiteral("address"), address.trimmed()},
        {QStringLiteral("city"), city.trimmed()},
        {QStringLiteral("provance"), province.trimmed()},
        {QStringLiteral("country"), country.trimmed()},
    });
    // Named first: a temporary inside a co_await expression is mis-destroyed by g++ 12.
    const AuthService::Send send = [url, service, lang, body](QString token) {
        HttpHeaders h;
        h.add("Authorization", "Bearer " + token.toUtf8());
        h.add("Content-Type", "application/json");
        h.add("X-Service", service.toUtf8());
        h.add("Accept-Language", lang.toUtf8());
        return Http::send("PATCH", url, h, body, Durations::get().profileRequest);
    };
    const auto res = co_await AuthService::authenticatedRequest(send);
    if (!res) co_return false;
    if (!res->ok()) {
        console(QStringLiteral("❌ updateMe CODE=%1 BODY=%2").arg(res->status).arg(res->text()));
        co_return false;
    }
    // The body of a successful answer is not read; fetchMe is the way to get the stored profile.
    co_return true;
}

QCoro::Task<bool> UserService::changePassword(QString current, QString newPassword) {
    try {
        const QString lang = AppLocale::acceptLanguage();
        const QUrl url = Http::apiUrl(QStringLiteral("/api/user/change-password/"));
        // Both passwords go in exactly as given, unlike the profile fields: trimming would change
        // one that begins or ends with a space.
        const QByteArray body = json::ordered(
            {{QStringLiteral("current_password"), current}, {QStringLiteral("new_password"), newPassword}});
        // Named first: a temporary inside a co_await expression is mis-destroyed by g++ 12.
        const AuthService::Send send = [url, lang, body](QString token) {
            HttpHeaders h;
            h.add("Authorization", "Bearer " + token.toUtf8());
            h.add("Content-Type", "application/json");
            h.add("Accept-Language", lang.toUtf8());
            return Http::send("POST", url, h, body, Durations::get().profileRequest);
        };
        const auto res = co_await AuthService::authenticatedRequest(send);
        if (!res) {
            console(QStringLiteral("⛔ changePassword: res == null (sin sesión)"));
            co_return false;
        }
        if (!res->ok()) {
            console(QStringLiteral("❌ changePassword CODE=%1 BODY=%2").arg(res->status).arg(res->text()));
            co_return false;
        }
        co_return true;
    } catch (...) {
        // Unlike fetchMe and updateMe, an exception also becomes false here, so only the console
        // line tells a network error from a refused change.
        console(QStringLiteral("⛔ changePassword error: ") + errorText(std::current_exception()));
        co_return false;
    }
}

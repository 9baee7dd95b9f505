/*
 * Opens, renews and ends the account session. Login stores an access token and, when one is sent,
 * a refresh token in the secret store, and copies the plan, services and account flags into
 * preferences, where the plain getters read them back. Signed-in calls pass through
 * authenticatedRequest, which fetches the token, sends, renews once on a 401 and sends again, then
 * turns certain 403 answers into email or account gates. A refused refresh token ends in logout,
 * which posts directly and so cannot loop back into another renewal.
 */
#include "services/auth_service.h"

#include "core/durations.h"
#include "core/errors.h"
#include "core/preferences_store.h"
#include "core/secret_store.h"
#include "platform/platform.h"
#include "platform/system_info.h"
#include "services/account_status_service.h"
#include "services/device_id_service.h"
#include "services/email_gate.h"

#include <QJsonArray>
#include <QJsonObject>

namespace {
HttpHeaders jsonContent() {
    HttpHeaders h;
    h.add("Content-Type", "application/json");
    return h;
}

HttpHeaders bearerJson(const QString &token) {
    HttpHeaders h;
    h.add("Authorization", "Bearer " + token.toUtf8());
    h.add("Content-Type", "application/json");
    return h;
}

// Folds empty text into "no value", so the callers test one condition for a token that is missing
// or blank. Whitespace is not trimmed: a single space still counts as present.
std::optional<QString> present(const std::optional<QString> &s) {
    if (!s || s->isEmpty())
        return std::nullopt;
    return s;
}

// "limit" as an integer, or read from its text form.
std::optional<int> limitOf(const QJsonValue &v) {
    if (v.isDouble()) {
        const double d = v.toDouble();
        // JSON numbers arrive as doubles, so the round trip through int tells whole values from
        // fractions: 3.0 gives 3, while 2.5 becomes 2, differs, and gives nothing.
        if (d == static_cast<double>(static_cast<int>(d)))
            return static_cast<int>(d);
        return std::nullopt;
    }
    if (auto text = json::asText(v)) {
        bool ok = false;
        // Spaces around the digits are accepted, so " 5 " gives 5; text such as "five" leaves ok
        // false and gives nothing.
        const int n = text->trimmed().toInt(&ok);
        if (ok)
            return n;
    }
    return std::nullopt;
}
} // namespace

std::optional<QJsonValue> AuthService::_tryJson(const QByteArray &text) { return json::tryParse(text); }

// Returns true only after the tokens are stored. The request and the device-limit check stand
// outside the try block, so network errors and DeviceLimitException reach the caller; a failure
// while reading the answer or storing it becomes false instead.
QCoro::Task<bool> AuthService::login(QString username, QString password) {
    const QString deviceId = DeviceIdService::getDeviceId();
    json::Members members{{QStringLiteral("username"), username}, {QStringLiteral("password"), password}};
    // The member is left out rather than sent empty when no device id is available.
    if (!deviceId.isEmpty())
        members.append({QStringLiteral("device_id"), deviceId});
    members.append({QStringLiteral("platform"), Platform::system().platformWord()});

    const HttpResponse res = co_await Http::send("POST", Http::apiUrl(QStringLiteral("/api/login/")), jsonContent(),
                                                 json::ordered(members), Durations::get().loginRequest);

    if (res.status == 400) {
        const auto body = _tryJson(res.body);
        // An empty optional never equals the literal, so a 400 without a readable code is no match
        // and falls through to the plain false below. The exception carries the limit only when
        // limitOf can read one.
        if (body && body->isObject() &&
            json::asText(body->toObject().value(QLatin1String("code"))) == QLatin1String("device_limit_reached"))
            throw DeviceLimitException(limitOf(body->toObject().value(QLatin1String("limit"))));
    }
    if (res.status != 200)
        co_return false;

    try {
        const auto body = _tryJson(res.body);
        if (!body || !body->isObject())
            co_return false;
        const QJsonObject obj = body->toObject();
        const auto token = present(json::asText(obj.value(QLatin1String("token"))));
        if (!token)
            co_return false;
        auto &secrets = Platform::secrets();
        auto &prefs = Platform::prefs();
        // Both secret writes come before any preference is touched, so a failed write returns
        // false with the stored plan, services and flags unchanged.
        const bool tokenStored = co_await secrets.write(kAuthToken, *token);
        if (!tokenStored)
            co_return false;
        if (auto refresh = present(json::asText(obj.value(QLatin1String("refresh")))))
        {
            const bool refreshStored = co_await secrets.write(kRefreshToken, *refresh);
            if (!refreshStored)
                co_return false;
        }

        const QJsonValue user = obj.value(QLatin1String("user"));
        if (user.isObject()) {
            const QJsonObject u = user.toObject();
            if (auto plan = json::asText(u.value(QLatin1String("plan"))))
                prefs.setString(kUserPlan, *plan);
            if (u.value(QLatin1String("services")).isArray()) {
                QStringList services;
                // An entry with no text form is kept as "null", so the stored list has as many
                // items as the one received.
                for (const auto &s : u.value(QLatin1String("services")).toArray())
                    services.append(json::asText(s).value_or(QStringLiteral("null")));
                prefs.setStringList(kUserServices, services);
            }
        }
        // The old flags go first because _cacheEmailGateFlags writes only what the answer
        // contains; otherwise a flag missing from this answer would keep the value of an earlier
        // login.
        for (const QString &k : {kRequiresEmailVerification, kEmailVerified, kAccountActive, kIsFreePlan})
            prefs.remove(k);
        if (user.isObject())
            _cacheEmailGateFlags(user.toObject());
        co_return true;
    } catch (...) {
        co_return false;
    }
}

void AuthService::_cacheEmailGateFlags(const QJsonObject &user) {
    static const QList<QPair<QString, QString>> pairs{
        {QStringLiteral("requires_email_verification"), kRequiresEmailVerification},
        {QStringLiteral("email_verified"), kEmailVerified},
        {QStringLiteral("active"), kAccountActive},
        {QStringLiteral("is_free_plan"), kIsFreePlan},
    };
    for (const auto &[member, key] : pairs) {
        // A member that does not yield a boolean writes nothing and leaves the key as it was,
        // which is why login clears the keys beforehand.
        if (auto v = AccountStatusService::_asBool(user.value(member)))
            Platform::prefs().setBool(key, *v);
    }
}

QCoro::Task<std::optional<QString>> AuthService::getToken() {
    const auto stored = co_await Platform::secrets().read(kAuthToken);
    co_return present(stored);
}

// Checks that an access token is stored, not that the server still accepts it; an expired one
// shows up later as a 401 in authenticatedRequest. The network is used only when the access token
// is missing and a refresh token exists.
QCoro::Task<bool> AuthService::ensureSession() {
    const auto token = co_await getToken();
    if (token)
        co_return true;
    const auto refresh = co_await Platform::secrets().read(kRefreshToken);
    if (present(refresh)) {
        const bool renewed = co_await refreshToken();
        co_return renewed;
    }
    co_return false;
}

// Only 401 leads to a renewal. A 403 means the account itself is held back, which a new token
// would not change; account403Code handles that.
bool AuthService::shouldRefresh(const HttpResponse &response) { return response.status == 401; }

// Trades the stored refresh token for a new access token and reports success only once that token
// is stored. Exceptions, time-outs and statuses other than 200 and 401 give false and keep the
// session, so a passing server fault does not sign the user out.
QCoro::Task<bool> AuthService::refreshToken() {
    try {
        const auto storedRefresh = co_await Platform::secrets().read(kRefreshToken);
        const auto refresh = present(storedRefresh);
        if (!refresh)
            co_return false;
        const QString deviceId = DeviceIdService::getDeviceId();
        json::Members members{{QStringLiteral("refresh"), *refresh}};
        if (!deviceId.isEmpty())
            members.append({QStringLiteral("device_id"), deviceId});
        const HttpResponse res =
            co_await Http::send("POST", Http::apiUrl(QStringLiteral("/api/token/refresh/")), jsonContent(),
                                json::ordered(members), Durations::get().refreshRequest);
        if (res.status == 200) {
            const auto body = _tryJson(res.body);
            if (!body || !body->isObject())
                co_return false;
            const QJsonObject obj = body->toObject();
            // The presence of "token" decides, not its value: "access" is read only when "token"
            // is absent, so a null "token" beside a filled "access" still gives false.
            std::optional<QString> access = obj.contains(QLatin1String("token"))
                                                ? json::asText(obj.value(QLatin1String("token")))
                                                : json::asText(obj.value(QLatin1String("access")));
            access = present(access);
            if (!access)
                co_return false;
            const bool stored = co_await Platform::secrets().write(kAuthToken, *access);
            if (!stored)
                co_return false;
            // A server that rotates refresh tokens sends a new one here; without the member the
            // stored token stays in use.
            if (auto rotated = present(json::asText(obj.value(QLatin1String("refresh")))))
                co_await Platform::secrets().write(kRefreshToken, *rotated);
            co_return true;
        }
        if (res.status == 401) {
            // The refresh token itself is refused: the session is over.
            if (disconnectTunnel) {
                // The tunnel is taken down while the tokens are still stored, and an error from
                // the hook is swallowed so that logout still runs.
                try {
                    co_await disconnectTunnel();
                } catch (...) {
                }
            }
            co_await logout();
            co_return false;
        }
        co_return false;
    } catch (...) {
        co_return false;
    }
}

std::optional<QString> AuthService::account403Code(const HttpResponse &response) {
    if (response.status != 403)
        return std::nullopt;
    const auto body = _tryJson(response.body);
    if (!body || !body->isObject())
        return std::nullopt;
    // Lower-cased before comparing, so "Account_Suspended" matches too. Other codes give nothing
    // and the 403 is left to the caller.
    const QString code = json::asText(body->toObject().value(QLatin1String("code"))).value_or(QString()).toLower();
    if (code == QLatin1String("account_suspended") || code == QLatin1String("email_not_verified") ||
        code == QLatin1String("subscription_inactive"))
        return code;
    return std::nullopt;
}

// Nothing is returned when there is no usable session; otherwise the caller gets the response
// whatever its status. `send` may run twice with different tokens, so it must build its request
// from the argument and must not use up what it captured. Exceptions from `send` pass through to
// the caller.
QCoro::Task<std::optional<HttpResponse>> AuthService::authenticatedRequest(Send send) {
    auto token = co_await getToken();
    if (!token) {
        const bool session = co_await ensureSession();
        if (!session)
            co_return std::nullopt;
        token = co_await getToken();
        if (!token)
            co_return std::nullopt;
    }
    HttpResponse response = co_await send(*token);
    if (shouldRefresh(response)) {
        const bool renewed = co_await refreshToken();
        if (!renewed)
            co_return std::nullopt;
        // Read again from the store because refreshToken returns only success or failure. The
        // second answer is final: another 401 goes back to the caller without a further renewal.
        token = co_await getToken();
        if (!token)
            co_return std::nullopt;
        response = co_await send(*token);
    }
    if (const auto code = account403Code(response)) {
        if (*code == QLatin1String("email_not_verified")) {
            // Stored before the gate is triggered, so requiresEmailVerification already answers
            // true to whatever the gate opens.
            Platform::prefs().setBool(kRequiresEmailVerification, true);
            EmailGate::triggerEmailVerification();
        } else if (*code == QLatin1String("account_suspended")) {
            EmailGate::triggerAccountBlock(AccountSuspendedType::suspended);
        } else if (*code == QLatin1String("subscription_inactive")) {
            EmailGate::triggerAccountBlock(AccountSuspendedType::paymentPending);
        }
    }
    co_return response;
}

// The refresh token has to be read before the stores are cleared, since the server call needs it.
// A failed read only skips that call, and the local tokens are removed either way.
QCoro::Task<void> AuthService::logout() {
    auto refresh = std::optional<QString>();
    try {
        const auto storedRefresh = co_await Platform::secrets().read(kRefreshToken);
        refresh = present(storedRefresh);
    } catch (...) {
    }
    const QString deviceId = DeviceIdService::getDeviceId();
    if (refresh) {
        try {
            const json::Members members{{QStringLiteral("refresh"), *refresh},
                                        {QStringLiteral("device_id"), deviceId}};
            co_await Http::send("POST", Http::apiUrl(QStringLiteral("/api/logout/")), jsonContent(),
                                json::ordered(members));
        } catch (...) {
            // Sign-out on the server is best effort; the local session ends anyway.
        }
    }
    auto &secrets = Platform::secrets();
    auto &prefs = Platform::prefs();
    co_await secrets.remove(kAuthToken);
    co_await secrets.remove(kRefreshToken);
    for (const QString &k : {kUserPlan, kUserServices, kRequiresEmailVerification, kEmailVerified, kAccountActive})
        prefs.remove(k);
}

std::optional<QString> AuthService::getUserPlan() { return Platform::prefs().getString(kUserPlan); }

QStringList AuthService::getUserServices() { return Platform::prefs().getStringList(kUserServices).value_or(QStringList()); }

bool AuthService::requiresEmailVerification() {
    // With no stored flag, as after logout, verification counts as not required.
    return Platform::prefs().getBool(kRequiresEmailVerification).value_or(false);
}

// Gives a word for the caller to interpret and turns exceptions into "fail". A non-empty "status"
// in the body wins over the HTTP status, so a 429 with a status text returns that text; without
// one, 200 gives "sent" and 500 gives "error".
QCoro::Task<QString> AuthService::resendVerification() {
    try {
        const QUrl url = Http::apiUrl(QStringLiteral("/api/resend-verification/"));
        // Named first: a temporary inside a co_await expression is mis-destroyed by g++ 12.
        const AuthService::Send send = [url](QString token) {
            return Http::send("POST", url, bearerJson(token), {}, Durations::get().resendVerificationRequest);
        };
        auto res = co_await authenticatedRequest(send);
        if (!res)
            co_return QStringLiteral("fail");
        const auto body = _tryJson(res->body);
        if (body && body->isObject()) {
            const auto status = json::asText(body->toObject().value(QLatin1String("status")));
            if (status && !status->isEmpty())
                co_return *status;
        }
        co_return res->ok() ? QStringLiteral("sent") : QStringLiteral("error");
    } catch (...) {
        co_return QStringLiteral("fail");
    }
}

QCoro::Task<std::optional<QString>> AuthService::generatePortalToken() {
    try {
        const QUrl url = Http::apiUrl(QStringLiteral("/api/generate-portal-token/"));
        // Named first: a temporary inside a co_await expression is mis-destroyed by g++ 12.
        const AuthService::Send send = [url](QString token) {
            return Http::send("POST", url, bearerJson(token), {}, Durations::get().portalTokenRequest);
        };
        auto res = co_await authenticatedRequest(send);
        // No session and a refused request look the same to the caller. Only 200 is accepted, so
        // another 2xx answer gives nothing as well.
        if (!res || res->status != 200)
            co_return std::nullopt;
        const auto body = _tryJson(res->body);
        if (!body || !body->isObject())
            co_return std::nullopt;
        co_return json::asText(body->toObject().value(QLatin1String("token")));
    } catch (...) {
        co_return std::nullopt;
    }
}

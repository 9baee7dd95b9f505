#include "account/auth_service.h"

#include "account/account_status_service.h"
#include "account/email_gate.h"
#include "account/sign_out.h"
#include "core/durations.h"
#include "core/errors.h"
#include "core/preferences_store.h"
#include "core/secret_store.h"
#include "core/shared_operation.h"
#include "platform/platform.h"
#include "platform/system_info.h"
#include "support/app_log_service.h"
#include "support/device_id_service.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cmath>
#include <limits>

// Two g++ 12 coroutine faults shape this file: a co_await inside an if
// condition resumes its caller through a dangling handle, and a lambda written
// inside a co_await expression has its captures destroyed twice. Awaited
// results go to named locals, request functions are named before the await.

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

std::optional<QString> present(const std::optional<QString> &s) {
    if (!s || s->isEmpty()) return std::nullopt;
    return s;
}

// "limit" as an integer, or read from its text form.
std::optional<int> limitOf(const QJsonValue &v) {
    if (v.isDouble()) {
        // Only integral values that fit: casting anything else is undefined.
        const double d = v.toDouble();
        if (std::isfinite(d) && d >= std::numeric_limits<int>::min() &&
            d <= std::numeric_limits<int>::max() && d == std::trunc(d))
            return static_cast<int>(d);
        return std::nullopt;
    }
    if (auto text = json::asText(v)) {
        bool ok = false;
        const int n = text->trimmed().toInt(&ok);
        if (ok) return n;
    }
    return std::nullopt;
}
} // namespace

std::optional<QJsonValue> AuthService::_tryJson(const QByteArray &text) {
    return json::tryParse(text);
}

QCoro::Task<bool> AuthService::login(QString username, QString password) {
    const QString deviceId = DeviceIdService::getDeviceId();
    json::Members members{{QStringLiteral("username"), username}, {QStringLiteral("password"), password}};
    if (!deviceId.isEmpty()) members.append({QStringLiteral("device_id"), deviceId});
    members.append({QStringLiteral("platform"), Platform::system().platformWord()});

    const HttpResponse res =
        co_await Http::send("POST", Http::apiUrl(QStringLiteral("/api/login/")), jsonContent(),
                            json::ordered(members), Durations::get().loginRequest);

    if (res.status == 400) {
        const auto body = _tryJson(res.body);
        if (body && body->isObject() &&
            json::asText(body->toObject().value(QLatin1String("code"))) ==
                QLatin1String("device_limit_reached"))
            throw DeviceLimitException(limitOf(body->toObject().value(QLatin1String("limit"))));
    }
    if (res.status != 200) co_return false;

    try {
        const auto body = _tryJson(res.body);
        if (!body || !body->isObject()) co_return false;
        const QJsonObject obj = body->toObject();
        const auto token = present(json::asText(obj.value(QLatin1String("token"))));
        if (!token) co_return false;
        auto &secrets = Platform::secrets();
        auto &prefs = Platform::prefs();
        if (!_tokensMayBeStored()) co_return false;
        const bool accessStored = co_await secrets.write(kAuthToken, *token);
        if (!accessStored) co_return false;
        if (auto refresh = present(json::asText(obj.value(QLatin1String("refresh"))))) {
            const bool refreshStored = co_await secrets.write(kRefreshToken, *refresh);
            if (!refreshStored) co_return false;
        }
        // A new session: tokens of an earlier one are no longer in the way.
        prefs.remove(kSignedOutPending);

        // A store that refuses a write fails the sign-in, as the session
        // would otherwise be half written.
        bool stored = true;
        const QJsonValue user = obj.value(QLatin1String("user"));
        if (user.isObject()) {
            const QJsonObject u = user.toObject();
            if (auto plan = json::asText(u.value(QLatin1String("plan"))))
                stored = prefs.setString(kUserPlan, *plan) && stored;
            if (u.value(QLatin1String("services")).isArray()) {
                QStringList services;
                for (const auto &s : u.value(QLatin1String("services")).toArray())
                    services.append(json::asText(s).value_or(QStringLiteral("null")));
                stored = prefs.setStringList(kUserServices, services) && stored;
            }
        }
        for (const QString &k : {kRequiresEmailVerification, kEmailVerified, kAccountActive, kIsFreePlan})
            stored = prefs.remove(k) && stored;
        if (user.isObject()) stored = _cacheEmailGateFlags(user.toObject()) && stored;
        co_return stored;
    } catch (...) {
        co_return false;
    }
}

bool AuthService::_cacheEmailGateFlags(const QJsonObject &user) {
    static const QList<QPair<QString, QString>> pairs{
        {QStringLiteral("requires_email_verification"), kRequiresEmailVerification},
        {QStringLiteral("email_verified"), kEmailVerified},
        {QStringLiteral("active"), kAccountActive},
        {QStringLiteral("is_free_plan"), kIsFreePlan},
    };
    bool stored = true;
    for (const auto &[member, key] : pairs) {
        if (auto v = AccountStatusService::_asBool(user.value(member)))
            stored = Platform::prefs().setBool(key, *v) && stored;
    }
    return stored;
}

namespace {
int g_sessionsEnded = 0;
int g_tokenWrites = 0; // sign-ins and renewals that began to write tokens

// Removes both tokens; false when the keyring kept either of them.
QCoro::Task<bool> removeTokens() {
    auto &secrets = Platform::secrets();
    const bool access = co_await secrets.remove(AuthService::kAuthToken);
    const bool refresh = co_await secrets.remove(AuthService::kRefreshToken);
    if (access && refresh) Platform::prefs().setBool(AuthService::kNoStoredTokens, true);
    co_return access &&refresh;
}
} // namespace

int AuthService::sessionsEndedByBackEnd() {
    return g_sessionsEnded;
}

bool AuthService::_tokensMayBeStored() {
    ++g_tokenWrites;
    Platform::prefs().takeStartedEmpty(); // tokens of this profile from here on
    return Platform::prefs().remove(kNoStoredTokens);
}

QCoro::Task<std::optional<QString>> AuthService::_readToken(QString key) {
    if (Platform::prefs().getBool(kSignedOutPending).value_or(false)) {
        // The user signed out but the keyring kept the tokens: they are not a
        // session. Try to remove them again while we are here.
        const bool removed = co_await removeTokens();
        if (removed) Platform::prefs().remove(kSignedOutPending);
        co_return std::nullopt;
    }
    if (Platform::prefs().takeStartedEmpty()) {
        // A profile whose preferences did not exist at start never signed in
        // (a sign-in leaves its marks there), so the keyring holds no token
        // of its own; opening the keyring would load its libraries and their
        // D-Bus machinery (about 3 MB) for the login page of a first start.
        // A sign-in before this read has taken the mark already.
        Platform::prefs().setBool(kNoStoredTokens, true);
    }
    if (Platform::prefs().getBool(kNoStoredTokens).value_or(false)) co_return std::nullopt;
    const auto stored = co_await Platform::secrets().read(key);
    co_return present(stored);
}

QCoro::Task<std::optional<QString>> AuthService::getToken() {
    const auto token = co_await _readToken(kAuthToken);
    co_return token;
}

QCoro::Task<bool> AuthService::ensureSession() {
    const int writesBefore = g_tokenWrites;
    const auto token = co_await getToken();
    if (token) co_return true;
    const auto refresh = co_await _readToken(kRefreshToken);
    if (!refresh) {
        // The keyring itself answered that there is no token (and no sign-in
        // wrote one meanwhile): the next start need not open it.
        PreferencesStore &prefs = Platform::prefs();
        if (!prefs.getBool(kNoStoredTokens).value_or(false) && !Platform::secrets().usingMemoryFallback() &&
            g_tokenWrites == writesBefore && !prefs.getBool(kSignedOutPending).value_or(false))
            prefs.setBool(kNoStoredTokens, true);
        co_return false;
    }
    const bool renewed = co_await refreshToken();
    co_return renewed;
}

bool AuthService::shouldRefresh(const HttpResponse &response) {
    return response.status == 401;
}

namespace {
// The renewal under way, shared by every caller that meets a 401 meanwhile.
struct RefreshInFlight {
    bool done = false;
    bool renewed = false;
    std::shared_ptr<SharedOperation> op;
};
std::shared_ptr<RefreshInFlight> g_refresh;

QCoro::Task<void> driveRefresh(std::shared_ptr<RefreshInFlight> state, QCoro::Task<bool> renewal) {
    state->renewed = co_await std::move(renewal);
    state->done = true;
    if (g_refresh == state) g_refresh.reset();
}
} // namespace

QCoro::Task<bool> AuthService::refreshToken() {
    std::shared_ptr<RefreshInFlight> state = g_refresh;
    if (!state) {
        state = std::make_shared<RefreshInFlight>();
        // A renewal that ends before its first wait must not stay behind as
        // the one "under way".
        auto op = SharedOperation::start(driveRefresh(state, _refreshOnce()));
        state->op = op;
        if (!state->done) g_refresh = state;
    }
    co_await SharedOperation::wait(state->op);
    co_return state->renewed;
}

QCoro::Task<bool> AuthService::_refreshOnce() {
    try {
        const auto refresh = co_await _readToken(kRefreshToken);
        if (!refresh) co_return false;
        const QString deviceId = DeviceIdService::getDeviceId();
        json::Members members{{QStringLiteral("refresh"), *refresh}};
        if (!deviceId.isEmpty()) members.append({QStringLiteral("device_id"), deviceId});
        const HttpResponse res =
            co_await Http::send("POST", Http::apiUrl(QStringLiteral("/api/token/refresh/")), jsonContent(),
                                json::ordered(members), Durations::get().refreshRequest);
        if (res.status == 200) {
            const auto body = _tryJson(res.body);
            if (!body || !body->isObject()) co_return false;
            const QJsonObject obj = body->toObject();
            // "token", or "access" when the back end sends no (or a null) "token".
            const QJsonValue tokenValue = obj.value(QLatin1String("token"));
            const bool hasToken = !tokenValue.isUndefined() && !tokenValue.isNull();
            const auto access =
                present(json::asText(hasToken ? tokenValue : obj.value(QLatin1String("access"))));
            if (!access) co_return false;
            if (!_tokensMayBeStored()) co_return false;
            const bool accessStored = co_await Platform::secrets().write(kAuthToken, *access);
            if (!accessStored) co_return false;
            // Like every storage failure on the way, a rotated refresh token
            // that cannot be kept fails the renewal.
            if (auto rotated = present(json::asText(obj.value(QLatin1String("refresh"))))) {
                const bool refreshStored = co_await Platform::secrets().write(kRefreshToken, *rotated);
                if (!refreshStored) co_return false;
            }
            co_return true;
        }
        if (res.status == 401) {
            // The refresh token itself is refused: the session is over. The
            // tunnel goes down, the session is cleared and the user is taken
            // to the login page with a notice, wherever they are.
            ++g_sessionsEnded;
            co_await SignOut::sessionEndedByBackEnd();
            co_return false;
        }
        co_return false;
    } catch (...) {
        co_return false;
    }
}

std::optional<QString> AuthService::account403Code(const HttpResponse &response) {
    if (response.status != 403) return std::nullopt;
    const auto body = _tryJson(response.body);
    if (!body || !body->isObject()) return std::nullopt;
    const QString code =
        json::asText(body->toObject().value(QLatin1String("code"))).value_or(QString()).toLower();
    if (code == QLatin1String("account_suspended") || code == QLatin1String("email_not_verified") ||
        code == QLatin1String("subscription_inactive"))
        return code;
    return std::nullopt;
}

namespace {
// The diagnostics upload goes out with the session's token.
[[maybe_unused]] const bool logUploadsAuthorised = [] {
    AppLogService::setAuthorizedSend(
        [](AppLogService::Send send) { return AuthService::authenticatedRequest(std::move(send)); });
    return true;
}();
} // namespace

QCoro::Task<std::optional<HttpResponse>> AuthService::authenticatedRequest(Send send) {
    auto token = co_await getToken();
    if (!token) {
        const bool session = co_await ensureSession();
        if (!session) co_return std::nullopt;
        token = co_await getToken();
        if (!token) co_return std::nullopt;
    }
    HttpResponse response = co_await send(*token);
    if (shouldRefresh(response)) {
        // Another call may have renewed the token while this one was under
        // way: then the new token is tried without a renewal of its own.
        const auto current = co_await getToken();
        bool renewed = current && *current != *token;
        if (!renewed) renewed = co_await refreshToken();
        if (!renewed) co_return std::nullopt;
        token = co_await getToken();
        if (!token) co_return std::nullopt;
        response = co_await send(*token);
    }
    if (const auto code = account403Code(response)) {
        if (*code == QLatin1String("email_not_verified")) {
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

QCoro::Task<bool> AuthService::logout() {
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
            // Bounded, although the server's answer is ignored: a back end
            // that accepts the connection and never answers must not keep the
            // user from signing out.
            auto request = Http::send("POST", Http::apiUrl(QStringLiteral("/api/logout/")), jsonContent(),
                                      json::ordered(members), Durations::get().logoutRequest);
            co_await std::move(request);
        } catch (...) {
            // Sign-out on the server is best effort; the local session ends anyway.
        }
    }
    auto &prefs = Platform::prefs();
    bool removed = false;
    try {
        removed = co_await removeTokens();
    } catch (...) {
    }
    // Until the keyring lets go of them, the tokens count as absent.
    if (removed)
        prefs.remove(kSignedOutPending);
    else
        prefs.setBool(kSignedOutPending, true);
    for (const QString &k :
         {kUserPlan, kUserServices, kRequiresEmailVerification, kEmailVerified, kAccountActive})
        prefs.remove(k);
    co_return removed;
}

std::optional<QString> AuthService::getUserPlan() {
    return Platform::prefs().getString(kUserPlan);
}

QStringList AuthService::getUserServices() {
    return Platform::prefs().getStringList(kUserServices).value_or(QStringList());
}

bool AuthService::requiresEmailVerification() {
    return Platform::prefs().getBool(kRequiresEmailVerification).value_or(false);
}

QCoro::Task<QString> AuthService::resendVerification() {
    try {
        const QUrl url = Http::apiUrl(QStringLiteral("/api/resend-verification/"));
        const Send send = [url](QString token) {
            return Http::send("POST", url, bearerJson(token), {}, Durations::get().resendVerificationRequest);
        };
        auto res = co_await authenticatedRequest(send);
        if (!res) co_return QStringLiteral("fail");
        const auto body = _tryJson(res->body);
        if (body && body->isObject()) {
            const auto status = json::asText(body->toObject().value(QLatin1String("status")));
            if (status && !status->isEmpty()) co_return *status;
        }
        co_return res->ok() ? QStringLiteral("sent") : QStringLiteral("error");
    } catch (...) {
        co_return QStringLiteral("fail");
    }
}

QCoro::Task<std::optional<QString>> AuthService::generatePortalToken() {
    try {
        const QUrl url = Http::apiUrl(QStringLiteral("/api/generate-portal-token/"));
        const Send send = [url](QString token) {
            return Http::send("POST", url, bearerJson(token), {}, Durations::get().portalTokenRequest);
        };
        auto res = co_await authenticatedRequest(send);
        if (!res || res->status != 200) co_return std::nullopt;
        const auto body = _tryJson(res->body);
        if (!body || !body->isObject()) co_return std::nullopt;
        co_return json::asText(body->toObject().value(QLatin1String("token")));
    } catch (...) {
        co_return std::nullopt;
    }
}

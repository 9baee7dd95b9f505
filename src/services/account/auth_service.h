#pragma once

#include "core/http.h"

#include <QCoroTask>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The account session: sign-in, the two tokens (in the protected storage),
// their renewal, sign-out, and the wrapper of every identified back-end call.
// All state lives in storage, so it survives restarts; nothing is cached.
//
// Session states: signed out (no token stored) → signed in (`login`) →
// renewed on a 401 (`refreshToken`) → signed out (`logout`, or a refused
// refresh).
class AuthService {
public:
    // Sends one request with the given access token. May be called twice (old
    // token, then the renewed one), so it must be safe to repeat.
    using Send = std::function<QCoro::Task<HttpResponse>(QString token)>;

    static inline const QString kAuthToken = QStringLiteral("auth_token");
    static inline const QString kRefreshToken = QStringLiteral("refresh_token");
    static inline const QString kUserPlan = QStringLiteral("user_plan");
    static inline const QString kUserServices = QStringLiteral("user_services");
    static inline const QString kRequiresEmailVerification = QStringLiteral("requires_email_verification");
    static inline const QString kEmailVerified = QStringLiteral("email_verified");
    static inline const QString kAccountActive = QStringLiteral("account_active");
    static inline const QString kIsFreePlan = QStringLiteral("is_free_plan");
    // Set when a sign-out could not remove the tokens from the keyring: the
    // stored tokens are then treated as absent (and removed again at each
    // read) until the next sign-in, so a user who signed out is never signed
    // back in by them.
    static inline const QString kSignedOutPending = QStringLiteral("signed_out_pending");
    // Set when the keyring holds no token of ours: it confirmed their removal
    // at sign-out, or answered that there were none. A start then does not
    // open the keyring at all (its library and the D-Bus machinery behind it
    // cost a few MB that a login page does not need). Removed before a token
    // is written, so it is never set while a token may be stored.
    static inline const QString kNoStoredTokens = QStringLiteral("no_stored_tokens");

    // Throws DeviceLimitException; network errors and the time-out reach the
    // caller as AppException.
    static QCoro::Task<bool> login(QString username, QString password);
    static QCoro::Task<std::optional<QString>> getToken();
    static QCoro::Task<bool> ensureSession();
    static bool shouldRefresh(const HttpResponse &response);
    // Calls that meet a 401 at the same time share one renewal: the back end
    // rotates refresh tokens, so a second renewal with the same token would be
    // refused and end the session.
    static QCoro::Task<bool> refreshToken();
    static QCoro::Task<std::optional<HttpResponse>> authenticatedRequest(Send send);
    static std::optional<QString> account403Code(const HttpResponse &response);
    // False when the keyring did not remove the tokens; the session is then
    // refused from here on all the same (see kSignedOutPending).
    static QCoro::Task<bool> logout();

    static std::optional<QString> getUserPlan();
    static QStringList getUserServices();
    static bool requiresEmailVerification();

    static QCoro::Task<QString> resendVerification();
    static QCoro::Task<std::optional<QString>> generatePortalToken();

    // False when the store refused a write.
    static bool _cacheEmailGateFlags(const QJsonObject &user);
    static std::optional<QJsonValue> _tryJson(const QByteArray &text);

    // The tunnel is brought down when the session ends (SignOut):
    // VeldraVpnService::disconnect unless a test installs its own.
    static inline std::function<QCoro::Task<void>()> disconnectTunnel;

    // Counts the sessions the back end ended in this run (refresh refused).
    static int sessionsEndedByBackEnd();

private:
    static QCoro::Task<bool> _refreshOnce();
    static QCoro::Task<std::optional<QString>> _readToken(QString key);
    // Clears kNoStoredTokens before a token is written; false when the
    // preferences refused (the write must not go ahead then).
    static bool _tokensMayBeStored();
};

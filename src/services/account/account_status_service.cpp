/*
 * Fetches the account's flags from the back end and ranks them into a single AccountStatus. The
 * request goes through AuthService, which supplies the token and may renew it; the flags that the
 * email gate needs are cached on the way. An unusable reply, whether a missing response, another
 * status code or a malformed body, ends as `ok`.
 */
#include "account/account_status_service.h"

#include "account/auth_service.h"
#include "core/durations.h"
#include "core/errors.h"
#include "core/http.h"
#include "support/app_log_service.h"

#include <QJsonObject>

namespace {
const QString kAccountStatusTag = QStringLiteral("account_status");
QString boolText(bool b) {
    return b ? QStringLiteral("true") : QStringLiteral("false");
}
} // namespace

QString accountStatusName(AccountStatus s) {
    switch (s) {
    case AccountStatus::ok:
        return QStringLiteral("ok");
    case AccountStatus::emailVerification:
        return QStringLiteral("emailVerification");
    case AccountStatus::suspended:
        return QStringLiteral("suspended");
    case AccountStatus::paymentPending:
        return QStringLiteral("paymentPending");
    case AccountStatus::canceled:
        return QStringLiteral("canceled");
    case AccountStatus::trialExpired:
        return QStringLiteral("trialExpired");
    }
    // Reached only for a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new status lacks a case.
    return QStringLiteral("ok");
}

// An empty result means "no usable answer", which differs from false: check() then applies its own
// default, and the flag cache leaves the stored value alone. For example, " Yes " gives true, 0
// gives false, and "maybe" or null gives nothing.
std::optional<bool> AccountStatusService::_asBool(const QJsonValue &value) {
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool();
    case QJsonValue::Double:
        return value.toDouble() != 0.0;
    case QJsonValue::String: {
        const QString s = value.toString().trimmed().toLower();
        if (s == QLatin1String("true") || s == QLatin1String("1") || s == QLatin1String("yes")) return true;
        if (s == QLatin1String("false") || s == QLatin1String("0") || s == QLatin1String("no")) return false;
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

QCoro::Task<AccountStatus> AccountStatusService::check() {
    try {
        const QUrl url = Http::apiUrl(QStringLiteral("/api/account-status/"));
        AppLogService::i(kAccountStatusTag, QStringLiteral("GET ") + url.toString());
        const QStringList services = AuthService::getUserServices();
        // Only the first stored service is named; with none stored, the X-Service header is left
        // out altogether.
        const std::optional<QString> service =
            services.isEmpty() ? std::nullopt : std::optional<QString>(services.first());
        // Named first: g++ 12 destroys the captures of a lambda written inside
        // a co_await expression twice.
        const AuthService::Send send = [url, service](QString token) {
            HttpHeaders h;
            h.add("Authorization", "Bearer " + token.toUtf8());
            h.add("Content-Type", "application/json");
            if (service) h.add("X-Service", service->toUtf8());
            return Http::get(url, h, Durations::get().accountStatusRequest);
        };
        auto res = co_await AuthService::authenticatedRequest(send);
        // The response is empty when there is no session or its renewal failed. A 403 with a known
        // account code also ends here as `ok`, but authenticatedRequest() has already triggered
        // the matching gate.
        if (!res || res->status != 200) {
            AppLogService::w(kAccountStatusTag,
                             QStringLiteral("non-200: ") +
                                 (res ? QString::number(res->status) : QStringLiteral("null")) +
                                 QStringLiteral(" → fail-open"));
            co_return AccountStatus::ok;
        }
        AppLogService::i(kAccountStatusTag,
                         QStringLiteral("response %1: %2").arg(res->status).arg(res->text()));
        const auto body = json::tryParse(res->body);
        // Thrown to reach the catch below, which logs it and answers `ok`.
        if (!body || !body->isObject())
            throw AppException(QStringLiteral("FormatException: account status body is not a JSON object"));
        const QJsonObject obj = body->toObject();
        // The defaults describe a usable account, so a member that is absent or unreadable never
        // blocks: an empty object `{}` yields `ok`.
        auto read = [&obj](const char *member, bool def) {
            return _asBool(obj.value(QLatin1String(member))).value_or(def);
        };
        const bool suspended = read("suspended", false);
        const bool requiresEmail = read("requires_email_verification", false);
        const bool active = read("active", true);
        const bool canceled = read("canceled", false);
        const bool trialExpired = read("trial_expired", false);
        // Stores only the members that are present and readable, and does so whatever status is
        // chosen below.
        AuthService::_cacheEmailGateFlags(obj);
        AppLogService::i(
            kAccountStatusTag,
            QStringLiteral("suspended=%1 requires_email=%2 active=%3 canceled=%4")
                .arg(boolText(suspended), boolText(requiresEmail), boolText(active), boolText(canceled)));
        // The order decides when several flags are set: suspension beats email verification, and
        // both beat the subscription checks. An expired trial counts only while the account is
        // active, so active=false with trial_expired=true gives paymentPending, or canceled if
        // that flag is set too.
        AccountStatus status;
        if (suspended)
            status = AccountStatus::suspended;
        else if (requiresEmail)
            status = AccountStatus::emailVerification;
        else if (active && trialExpired)
            status = AccountStatus::trialExpired;
        else if (active)
            status = AccountStatus::ok;
        else if (canceled)
            status = AccountStatus::canceled;
        else
            status = AccountStatus::paymentPending;
        AppLogService::i(kAccountStatusTag,
                         QStringLiteral("result → AccountStatus.") + accountStatusName(status));
        co_return status;
    } catch (...) {
        AppLogService::e(kAccountStatusTag, QStringLiteral("error → fail-open"), std::current_exception());
        co_return AccountStatus::ok;
    }
}

#pragma once

#include <QCoroTask>
#include <QJsonValue>
#include <QString>

#include <optional>

enum class AccountStatus { ok, emailVerification, suspended, paymentPending, canceled, trialExpired };
enum class AccountSuspendedType { suspended, paymentPending, canceled, trialExpired };

QString accountStatusName(AccountStatus s);

// Asks the back end whether the signed-in account may use the client, and
// reduces the answer to one AccountStatus. Fails open: when the back end
// cannot be asked, the account counts as usable.
class AccountStatusService {
public:
    static QCoro::Task<AccountStatus> check();
    // The lenient truth-value reading: bools as they are; numbers ≠ 0;
    // "true"/"1"/"yes" and "false"/"0"/"no" (trimmed, any case); else absent.
    static std::optional<bool> _asBool(const QJsonValue &value);
};

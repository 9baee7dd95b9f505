// The account-status answer: every flag is read with the lenient
// truth-value reading and the e-mail gate's flags are cached.
#include "support/client_platform.h"
#include "support/fuzz_target.h"

#include "account/account_status_service.h"
#include "account/auth_service.h"
#include "core/http.h"

#include <QJsonObject>

QUELTA_FUZZ_TARGET(client_account_status) {
    fuzz::memoryPrefs();
    const auto body = json::tryParse(fuzz::bytes(data, size));
    if (!body || !body->isObject()) return 0;
    const QJsonObject obj = body->toObject();
    for (const char *member :
         {"suspended", "requires_email_verification", "active", "canceled", "trial_expired"})
        (void)AccountStatusService::_asBool(obj.value(QLatin1String(member)));
    QUELTA_FUZZ_CHECK(AuthService::_cacheEmailGateFlags(obj), QString());
    return 0;
}

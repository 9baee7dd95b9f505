// The managed VPN's configuration answer, as a 200 and as a 403 (upgrade
// needed, account gate, or a reason to show). A kept answer always carries a
// configuration text and the identifier that was sent.
#include "support/fuzz_target.h"

#include "core/errors.h"
#include "veldra/veldra_service.h"

QUELTA_FUZZ_TARGET(veldra_conf) {
    HttpResponse res;
    res.body = fuzz::bytes(data, size);
    for (int status : {200, 403}) {
        res.status = status;
        try {
            const auto conf = VeldraService::readConfAnswer(res, QStringLiteral("device-1"));
            if (!conf) continue;
            QUELTA_FUZZ_CHECK(status == 200 && !conf->value(QStringLiteral("conf")).toString().isEmpty() &&
                                  conf->value(QStringLiteral("device_id")) == QStringLiteral("device-1"),
                              QString());
        } catch (const UpgradeRequiredException &) {
            QUELTA_FUZZ_CHECK(status == 403, QString());
        } catch (const ConfForbiddenException &) {
            QUELTA_FUZZ_CHECK(status == 403, QString());
        }
    }
    return 0;
}

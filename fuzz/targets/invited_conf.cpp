// The configuration answer of the invited plan, as the service reads it:
// a JSON object with the configuration in one of its members, or the bare
// configuration text. Whatever comes back is handed to the tunnel, so it is
// never blank and never the JSON answer itself.
#include "support/fuzz_target.h"

#include "core/errors.h"
#include "core/http.h"
#include "invited/invited_service.h"

QUELTA_FUZZ_TARGET(invited_conf) {
    const QByteArray body = fuzz::bytes(data, size);
    try {
        const InvitedConf conf = InvitedService::_confFromBody(body);
        QUELTA_FUZZ_CHECK(!conf.conf.trimmed().isEmpty(), conf.conf);
        const auto decoded = json::tryParse(body);
        if (decoded && decoded->isObject())
            QUELTA_FUZZ_CHECK(conf.conf != QString::fromUtf8(body), conf.conf);
        else
            QUELTA_FUZZ_CHECK(!conf.localIp, conf.conf);
    } catch (const AppException &) {
        // "Conf vacío": the dashboard shows it.
    }
    return 0;
}

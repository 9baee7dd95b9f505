// The Quelta back end's answers about the user's server itself, read as the
// services read them: the system status, the connected users (a list, bare
// or paged) and the server settings. The first byte picks which answer the
// rest is.
#include "support/fuzz_target.h"

#include "core/errors.h"
#include "quelta/quelta_http.h"
#include "quelta/quelta_records.h"

#include <QJsonArray>

QUELTA_FUZZ_TARGET(quelta_server) {
    if (size == 0) return 0;
    const QByteArray body = fuzz::bytes(data + 1, size - 1);
    try {
        switch (data[0] % 3) {
        case 0: {
            const QueltaSystemStatus s =
                QueltaSystemStatus::fromJson(QueltaHttp::decodeObject(body, QStringLiteral("status")));
            // The LAN address is trimmed, and a blank one is none.
            if (s.localIp)
                QUELTA_FUZZ_CHECK(!s.localIp->isEmpty() && s.localIp->trimmed() == *s.localIp, *s.localIp);
            break;
        }
        case 1: {
            const QJsonObject o = QueltaHttp::decodeObject(body, QStringLiteral("settings"));
            const QueltaServerSettings s = QueltaServerSettings::fromJson(o);
            // A member that is absent keeps its default.
            if (!o.contains(QLatin1String("vpn_enabled")) && !o.contains(QLatin1String("vpnEnabled")))
                QUELTA_FUZZ_CHECK(s.vpnEnabled, QString());
            if (!o.contains(QLatin1String("nightly_reboot")) && !o.contains(QLatin1String("nightlyReboot")))
                QUELTA_FUZZ_CHECK(!s.nightlyReboot, QString());
            break;
        }
        default: {
            std::optional<QString> next;
            const QJsonArray items = QueltaHttp::decodeList(body, QStringLiteral("connected users"), &next);
            for (const QJsonValue &v : items)
                if (v.isObject()) (void)QueltaConnectedUser::fromJson(v.toObject());
        }
        }
    } catch (const AppException &) {
        // A refused answer: the section shows its message.
    }
    return 0;
}

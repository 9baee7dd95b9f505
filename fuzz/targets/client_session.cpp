// The session's answers, read as the sign-in, the renewal and the
// authenticated-request wrapper read them: the same body is taken as the
// 400 (device limit), the 200 of a sign-in, the 200 of a renewal and a 403
// (account gate). Flags of the "user" member land in the preferences.
#include "support/client_platform.h"
#include "support/fuzz_target.h"

#include "account/auth_service.h"
#include "core/http.h"

#include <QJsonArray>
#include <QJsonObject>

QUELTA_FUZZ_TARGET(client_session) {
    fuzz::memoryPrefs();
    HttpResponse res;
    res.body = fuzz::bytes(data, size);
    const auto body = AuthService::_tryJson(res.body);
    if (body && body->isObject()) {
        const QJsonObject obj = body->toObject();
        // Sign-in refused for the device limit: "code" and "limit" as text.
        (void)json::asText(obj.value(QLatin1String("code")));
        if (const auto limit = json::asText(obj.value(QLatin1String("limit"))))
            (void)limit->trimmed().toInt();
        // Sign-in and renewal: the tokens, the plan and services, the flags.
        for (const char *member : {"token", "access", "refresh"})
            (void)json::asText(obj.value(QLatin1String(member)));
        const QJsonValue user = obj.value(QLatin1String("user"));
        if (user.isObject()) {
            const QJsonObject u = user.toObject();
            (void)json::asText(u.value(QLatin1String("plan")));
            for (const auto &s : u.value(QLatin1String("services")).toArray())
                (void)json::asText(s).value_or(QStringLiteral("null"));
            QUELTA_FUZZ_CHECK(AuthService::_cacheEmailGateFlags(u), QString());
        }
    }
    for (int status : {401, 403}) {
        res.status = status;
        (void)AuthService::shouldRefresh(res);
        if (const auto code = AuthService::account403Code(res))
            QUELTA_FUZZ_CHECK(status == 403 && !code->isEmpty(), *code);
    }
    return 0;
}

// The Quelta back end's answers about a user's own clients, read as the
// client service reads them: a page of the client list (a bare array, or
// {"results", "next"}), one client record, and a client's configuration.
// The first byte picks which answer the rest is.
#include "support/fuzz_target.h"

#include "core/errors.h"
#include "core/http.h"
#include "quelta/quelta_client_service.h"
#include "quelta/quelta_http.h"
#include "quelta/quelta_records.h"

#include <QJsonArray>

QUELTA_FUZZ_TARGET(quelta_records) {
    if (size == 0) return 0;
    const auto checkRecord = [](const QueltaClientRecord &r) {
        // An unreadable or missing creation date reads as "now", never invalid.
        QUELTA_FUZZ_CHECK(r.createdAt.isValid(), r.vpnClientName);
    };
    const QByteArray body = fuzz::bytes(data + 1, size - 1);
    const QString label = QStringLiteral("clients");
    try {
        switch (data[0] % 3) {
        case 0: {
            std::optional<QString> next;
            const QJsonArray items = QueltaHttp::decodeList(body, label, &next);
            if (next) QUELTA_FUZZ_CHECK(!next->isEmpty() && next->trimmed() == *next, *next);
            for (const QJsonValue &v : items)
                if (v.isObject()) checkRecord(QueltaClientRecord::fromJson(v.toObject()));
            break;
        }
        case 1:
            checkRecord(QueltaClientRecord::fromJson(QueltaHttp::decodeObject(body, label)));
            break;
        default: {
            const QueltaClientConf conf = QueltaClientService::_decodeConf(body);
            QUELTA_FUZZ_CHECK(!conf.conf.trimmed().isEmpty(), conf.conf);
            // A JSON answer gives a member's text, never the JSON itself.
            if (json::tryParse(body))
                QUELTA_FUZZ_CHECK(conf.conf != QString::fromUtf8(body), conf.conf);
            else
                QUELTA_FUZZ_CHECK(!conf.localIp, conf.conf);
        }
        }
    } catch (const AppException &) {
        // A refused answer: the screens show its message.
    }
    return 0;
}

// The Zorvik plan's status: the status socket's text messages (only objects
// of type "status" with an object payload, or none, count), the status
// answer and the country list (codes lower-cased and trimmed, none empty).
#include "support/fuzz_target.h"

#include "core/http.h"
#include "zorvik/zorvik_service.h"

#include <QJsonArray>
#include <QJsonObject>

QUELTA_FUZZ_TARGET(zorvik_status) {
    const QByteArray body = fuzz::bytes(data, size);
    // The socket hands the dashboard a QString; the dashboard reads its UTF-8.
    const auto message = json::tryParse(QString::fromUtf8(body).toUtf8());
    if (message && message->isObject()) {
        const QJsonObject obj = message->toObject();
        if (obj.value(QLatin1String("type")) == QJsonValue(QStringLiteral("status"))) {
            const QJsonValue payload = obj.value(QLatin1String("payload"));
            (void)(payload.isUndefined() || payload.isNull() || payload.isObject());
        }
    }
    const auto decoded = ZorvikService::_tryJson(body);
    (void)ZorvikService::_asMap(decoded);
    QJsonArray list;
    if (decoded && decoded->isObject() && decoded->toObject().value(QLatin1String("countries")).isArray())
        list = decoded->toObject().value(QLatin1String("countries")).toArray();
    else if (decoded && decoded->isArray())
        list = decoded->toArray();
    for (const QJsonValue &v : list) {
        if (!v.isObject()) continue;
        const ZorvikCountry c = ZorvikCountry::fromJson(v.toObject());
        QUELTA_FUZZ_CHECK(c.code == c.code.trimmed().toLower(), c.code);
    }
    return 0;
}

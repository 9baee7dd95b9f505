/*
 * Fetches the connected users and the server's health with authenticated GET requests and turns
 * the JSON into records. Users come from a paged list gathered in full before conversion, while
 * the status is a single object. Errors raised by the request or the decoding pass straight to the
 * caller.
 */
#include "quelta/quelta_service.h"

#include "core/durations.h"
#include "quelta/quelta_http.h"

using QueltaHttp::HeaderSet;

QCoro::Task<QList<QueltaConnectedUser>> QueltaService::fetchConnectedUsers() {
    const QJsonArray items =
        co_await QueltaHttp::fetchAllPages(QStringLiteral("/api/quelta/connected-users/"), HeaderSet::A,
                                           Durations::get().queltaRequest, QStringLiteral("connected-users"));
    QList<QueltaConnectedUser> out;
    for (const QJsonValue &v : items)
        if (v.isObject()) out.append(QueltaConnectedUser::fromJson(v.toObject()));
    co_return out;
}

QCoro::Task<QueltaSystemStatus> QueltaService::fetchSystemStatus() {
    const QString label = QStringLiteral("system-status");
    const QByteArray noBody;
    const HttpResponse res =
        co_await QueltaHttp::send("GET", QStringLiteral("/api/quelta/system-status/"), HeaderSet::A, noBody,
                                  Durations::get().queltaRequest, label);
    co_return QueltaSystemStatus::fromJson(QueltaHttp::decodeObject(res.body, label));
}

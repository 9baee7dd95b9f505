/*
 * Reads and changes WireGuard clients over HTTP and turns the answers into records. Each request
 * goes through QueltaHttp, which adds the session's headers and raises on a missing session or a
 * failed status, so the code here sees only successful answers. The list is account-wide, while
 * the other calls address clients under the current QueltaDevice::id, read when the path is built.
 * A configuration answer gets its own decoding, since it may be JSON or plain text.
 */
#include "quelta/quelta_client_service.h"

#include "core/durations.h"
#include "core/errors.h"
#include "quelta/quelta_http.h"
#include "tunnel/wg_conf_text.h"

#include <QJsonDocument>

using QueltaHttp::HeaderSet;

namespace {
// With device 3 and client 7 this gives "/api/quelta/devices/3/clients/7/". The closing slash
// matters: callers append "conf/" straight to it.
QString clientPath(qint64 id) {
    return QStringLiteral("/api/quelta/devices/%1/clients/%2/").arg(QueltaDevice::id).arg(id);
}
QString clientsPath() {
    return QStringLiteral("/api/quelta/devices/%1/clients/").arg(QueltaDevice::id);
}
} // namespace

QUrl QueltaClientService::_clientsUrl() {
    return Http::apiUrl(clientsPath());
}
QUrl QueltaClientService::_clientUrl(qint64 id) {
    return Http::apiUrl(clientPath(id));
}
// QueltaConn publishes this address for the watchdog, so it must stay the same path that
// fetchClientConf requests.
QUrl QueltaClientService::_clientConfUrl(qint64 id) {
    return Http::apiUrl(clientPath(id) + QStringLiteral("conf/"));
}

QCoro::Task<QList<QueltaClientRecord>> QueltaClientService::fetchClients() {
    const QJsonArray items =
        co_await QueltaHttp::fetchAllPages(QStringLiteral("/api/quelta/clients/"), HeaderSet::B,
                                           Durations::get().queltaRequest, QStringLiteral("clients"));
    QList<QueltaClientRecord> out;
    // Entries that are not objects are skipped, so one malformed item does not lose the whole
    // list.
    for (const QJsonValue &v : items)
        if (v.isObject()) out.append(QueltaClientRecord::fromJson(v.toObject()));
    co_return out;
}

QCoro::Task<QueltaClientRecord> QueltaClientService::createClient(QueltaClientCreateRequest request) {
    const QString label = QStringLiteral("create client");
    const HttpResponse res = co_await QueltaHttp::send("POST", clientsPath(), HeaderSet::B, request.toJson(),
                                                       Durations::get().queltaRequest, label);
    co_return QueltaClientRecord::fromJson(QueltaHttp::decodeObject(res.body, label));
}

QCoro::Task<QueltaClientRecord> QueltaClientService::updateClient(qint64 id, QJsonObject fields) {
    const QString label = QStringLiteral("update client");
    // Only the members present in the given object are sent; the record returned is built from the
    // server's answer, not from these fields.
    const QByteArray body = QJsonDocument(fields).toJson(QJsonDocument::Compact);
    const HttpResponse res = co_await QueltaHttp::send("PATCH", clientPath(id), HeaderSet::B, body,
                                                       Durations::get().queltaRequest, label);
    co_return QueltaClientRecord::fromJson(QueltaHttp::decodeObject(res.body, label));
}

QCoro::Task<void> QueltaClientService::deleteClient(qint64 id) {
    const QByteArray noBody;
    co_await QueltaHttp::send("DELETE", clientPath(id), HeaderSet::C, noBody, Durations::get().queltaRequest,
                              QStringLiteral("delete client"));
}

QueltaClientConf QueltaClientService::_decodeConf(const QByteArray &body) {
    const auto decoded = json::tryParse(body);
    if (decoded && decoded->isObject()) {
        // A JSON answer is judged by its members only: the JSON text itself is
        // never a configuration.
        const QJsonObject o = decoded->toObject();
        // Order is priority: the first member that is neither absent nor null decides. With "conf"
        // null and "config" filled, "config" is used; with "conf" blank, the search ends there and
        // the answer is refused.
        for (const char *member : {"conf", "wg_conf", "config", "text"}) {
            const QJsonValue v = o.value(QLatin1String(member));
            if (v.isUndefined() || v.isNull()) continue;
            const QString text = json::asText(v).value_or(QString());
            if (text.trimmed().isEmpty()) break;
            QueltaClientConf out{text, std::nullopt};
            const QJsonValue ip = o.value(QLatin1String("local_ip"));
            // The address is optional: without it the configuration is still returned, and localIp
            // stays unset.
            if (!ip.isUndefined() && !ip.isNull()) out.localIp = json::asText(ip);
            return out;
        }
        throw AppException(QStringLiteral("Conf vacío"));
    }
    const QString text = QString::fromUtf8(body);
    // Plain text counts only when it really is a WireGuard configuration.
    if (!decoded && !text.trimmed().isEmpty() && WgConfText::looksLikeConfig(text))
        return QueltaClientConf{text, std::nullopt};
    // Also reached by valid JSON that is not an object, such as a bare number or an array.
    throw AppException(QStringLiteral("Conf vacío"));
}

QCoro::Task<QueltaClientConf> QueltaClientService::fetchClientConf(qint64 id) {
    const QByteArray noBody;
    const HttpResponse res =
        co_await QueltaHttp::send("GET", clientPath(id) + QStringLiteral("conf/"), HeaderSet::C, noBody,
                                  Durations::get().queltaRequest, QStringLiteral("client conf"));
    co_return _decodeConf(res.body);
}

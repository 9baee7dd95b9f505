#pragma once

#include "quelta/quelta_records.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QUrl>

// The server's WireGuard clients: list, create, update, delete and the
// download of one client's configuration. Stateless; failures raise
// AppException ("Sin sesión", "clients HTTP 500: …", "Conf vacío", …).
class QueltaClientService {
public:
    // Every page of the account-wide list, in order.
    static QCoro::Task<QList<QueltaClientRecord>> fetchClients();
    static QCoro::Task<QueltaClientRecord> createClient(QueltaClientCreateRequest request);
    static QCoro::Task<QueltaClientRecord> updateClient(qint64 id, QJsonObject fields);
    static QCoro::Task<void> deleteClient(qint64 id);
    // The configuration and the server's local address. A JSON answer must
    // carry a non-blank "conf" (or "wg_conf", "config", "text"); a plain-text
    // answer counts only when it is a WireGuard configuration. Otherwise
    // "Conf vacío". Bounded (the watchdog falls back to its stored text).
    static QCoro::Task<QueltaClientConf> fetchClientConf(qint64 id);

    // Pure decoding of a configuration answer (raises "Conf vacío").
    static QueltaClientConf _decodeConf(const QByteArray &body);

    static QUrl _clientsUrl();
    static QUrl _clientUrl(qint64 id);
    static QUrl _clientConfUrl(qint64 id);
};

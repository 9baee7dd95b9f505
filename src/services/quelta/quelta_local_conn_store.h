#pragma once

#include <QCoroTask>
#include <QMap>
#include <QString>

#include <optional>

// Which of the server's clients this computer has up, kept in the preferences
// store (nothing in memory):
//   "quelta_conn_15_<id>"      1 = up here (or being brought up), 0 = known not up
//   "quelta_active_client_15"  the client this computer has (or is bringing) up
// At most one mark holds 1 once an operation has completed.
class QueltaLocalConnStore {
public:
    static const QString markPrefix;       // "quelta_conn_15_"
    static const QString activeKey;        // "quelta_active_client_15"
    static const QString lastKey;          // "quelta_last_client_15"
    static const QString autoReconnectKey; // "quelta_auto_reconnect"

    static QCoro::Task<QMap<qint64, bool>> readAll();
    // none removes the client's mark; true stores 1, false 0.
    static QCoro::Task<void> set(qint64 clientId, std::optional<bool> value);
    static QCoro::Task<void> clearOthersConnected(qint64 clientId);
    static QCoro::Task<void> setActiveClientId(std::optional<qint64> clientId);
    static QCoro::Task<std::optional<qint64>> getActiveClientId();

    static QString _key(qint64 clientId);
};

#pragma once

#include "platform/tunnel_plugin.h"

#include <QString>
#include <QStringList>

// The Linux tunnel plug-in: a client of the privileged helper quelta-tunneld
// over its Unix-domain socket.
class TunneldPlugin : public TunnelPlugin {
public:
    explicit TunneldPlugin(QString socketPath);

    QCoro::Task<void> initialize() override;
    QCoro::Task<QVariant> invoke(QString method, QVariantMap args) override;
    QCoro::Task<void> connect(QString config) override;
    QCoro::Task<void> disconnect() override;
    QCoro::Task<QString> status() override;
    Broadcast<QString> &statusEvents() override { return m_events; }

    // The helper's query command, the Linux counterpart of "sc.exe query
    // QueltaVeldra": it prints RUNNING while the tunnel is up.
    static QString queryProgram();
    static QStringList queryArguments(const QString &socketPath);

private:
    QString m_socketPath;
    Broadcast<QString> m_events;
};

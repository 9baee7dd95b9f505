#pragma once

#include "platform/tunnel_plugin.h"

#include <QString>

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

private:
    QString m_socketPath;
    Broadcast<QString> m_events;
};

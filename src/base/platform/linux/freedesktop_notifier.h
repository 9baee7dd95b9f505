#pragma once

#include "platform/notifier.h"

#include <QHash>
#include <QSet>
#include <QString>

// Desktop notifications through the freedesktop notification service
// (org.freedesktop.Notifications on the session bus).
class FreedesktopNotifier : public Notifier {
public:
    QCoro::Task<bool> init() override;
    QCoro::Task<void> show(QString id, QString title, QString body) override;

private:
    QHash<QString, quint32> m_shown; // our id → the server's number
    QSet<QString> m_sending;
};

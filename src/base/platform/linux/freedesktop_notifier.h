#pragma once

#include "platform/notifier.h"

// Desktop notifications through the freedesktop notification service
// (org.freedesktop.Notifications on the session bus).
class FreedesktopNotifier : public Notifier {
public:
    QCoro::Task<bool> init() override;
    QCoro::Task<void> show(QString id, QString title, QString body) override;
};

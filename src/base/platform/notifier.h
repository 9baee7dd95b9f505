#pragma once

#include <QCoroTask>
#include <QString>

// The desktop notifier. `show` throws AppException when the notification
// could not be shown.
class Notifier {
public:
    virtual ~Notifier() = default;
    // False when notifications cannot be shown at all on this desktop.
    virtual QCoro::Task<bool> init() = 0;
    virtual QCoro::Task<void> show(QString id, QString title, QString body) = 0;
};

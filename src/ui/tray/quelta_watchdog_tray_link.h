#pragma once

#include "tray/tray_service.h"

// The tray's view of the Quelta watchdog: its state by name, its desired
// flag, every state it emits, and its stop.
class QueltaWatchdogTrayLink : public TrayWatchdogLink {
public:
    QString state() const override;
    bool desired() const override;
    Subscription listen(std::function<void()> onChange) override;
    QCoro::Task<void> stopMonitoring() override;
};

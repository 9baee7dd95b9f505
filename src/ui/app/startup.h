#pragma once

#include <QCoroTask>

class AppWindow;

// The start-up sequence, each step finished before the next:
// window → in-app log → notifications → locale → notification language →
// tray → root. The window is shown and focused as soon as it is ready,
// independently of the steps.
namespace Startup {
QCoro::Task<void> run(AppWindow *window);
// Single call sites for services other components provide.
QCoro::Task<void> initNotifications();
void setNotificationLocale(const QString &code);
void initTray(AppWindow *window);
// The control interface on the session bus (app/desktop_bus.h).
void publishOnSessionBus(AppWindow *window);
// Watches again a Quelta tunnel that an earlier run left up.
QCoro::Task<void> resumeQueltaWatchdog();
} // namespace Startup

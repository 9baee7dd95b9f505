#include "app/startup.h"

#include "app/desktop_bus.h"
#include "app/my_app.h"
#include "core/async.h"
#include "i18n/app_locale.h"
#include "i18n/locale_controller.h"
#include "quelta/quelta_watchdog_service.h"
#include "support/app_log_service.h"
#include "system/desktop_control.h"
#include "system/network_protection.h"
#include "system/notification_service.h"
#include "system/tunnel_notices.h"
#include "tray/quelta_watchdog_tray_link.h"
#include "tray/tray_service.h"
#include "tunnel/captive_portal_watch.h"

#include <QPointer>

namespace Startup {

QCoro::Task<void> initNotifications() {
    co_await NotificationService::init();
}

void setNotificationLocale(const QString &code) {
    NotificationService::setLocale(code);
}

void initTray(AppWindow *window) {
    auto &tray = WindowsTrayService::instance();
    // The tray reflects the Quelta watchdog from its first menu on.
    tray.setParts(makeQtTrayWindow(window), makeQtTrayIcon(), std::make_shared<QueltaWatchdogTrayLink>());
    tray.init(localeController());
}

void publishOnSessionBus(AppWindow *window) {
    // Scripts, shortcuts and a second start reach the client on the session
    // bus; showing the window needs nothing else, so it works from the start.
    DesktopControl::instance().start();
    auto *bus = new DesktopBus(
        [window = QPointer<AppWindow>(window)] {
            if (!window) return;
            window->show();
            window->raise();
            window->activateWindow();
        },
        window);
    bus->publish();
}

QCoro::Task<void> resumeQueltaWatchdog() {
    co_await QueltaWatchdogService::resumeIfLeftUp();
}

QCoro::Task<void> run(AppWindow *window) {
    AppLogService::init();
    // First: a second start waits for this name to show the window.
    publishOnSessionBus(window);
    co_await initNotifications();
    TunnelNotices::instance().start();
    CaptivePortalWatch::instance().start();
    // The network the computer is on, for the plans that protect by themselves.
    NetworkProtection::instance().start();
    LocaleController &controller = localeController();
    controller.init();
    setNotificationLocale(AppLocale::canonicalCode(controller.locale()));
    // Lives as long as the process: every later change goes to notifications.
    static Subscription notificationLocale = controller.listen(
        [](const QString &locale) { setNotificationLocale(AppLocale::canonicalCode(locale)); });
    // Any tunnel change by another plan, and every log-out's disconnect,
    // stops the Quelta watchdog before the tunnel moves.
    QueltaWatchdogService::installTunnelHook();
    initTray(window);
    // A Quelta tunnel left up by an earlier run is watched again.
    launch(resumeQueltaWatchdog());
    window->setRoot(new MyApp(controller));
}

} // namespace Startup

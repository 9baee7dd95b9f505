/*
 * Starts the client's services in a fixed order and then gives the window its root widget. Logging
 * comes first, notifications are awaited, and the locale, tray and MyApp follow once that wait is
 * over.
 */
#include "app/startup.h"

#include "app/my_app.h"
#include "core/async.h"
#include "i18n/app_locale.h"
#include "i18n/locale_controller.h"
#include "services/app_log_service.h"
#include "services/notification_service.h"
#include "services/tray_service.h"

namespace Startup {

QCoro::Task<void> initNotifications() {
    co_await NotificationService::init();
}

void setNotificationLocale(const QString &code) {
    NotificationService::setLocale(code);
}

void initTray(AppWindow *window) {
    auto &tray = WindowsTrayService::instance();
    tray.setParts(makeQtTrayWindow(window), makeQtTrayIcon());
    tray.init(localeController());
}

// The window is used after the co_await, so it must still exist when notifications have finished
// initialising.
QCoro::Task<void> run(AppWindow *window) {
    AppLogService::init();
    co_await initNotifications();
    LocaleController &controller = localeController();
    controller.init();
    // The listener below handles later changes; this call passes on the starting locale.
    setNotificationLocale(AppLocale::canonicalCode(controller.locale()));
    // Lives as long as the process: every later change goes to notifications.
    static Subscription notificationLocale = controller.listen(
        [](const QString &locale) { setNotificationLocale(AppLocale::canonicalCode(locale)); });
    initTray(window);
    window->setRoot(new MyApp(controller));
}

} // namespace Startup

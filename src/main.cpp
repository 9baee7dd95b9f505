#include "app/ahead_of_first_frame.h"
#include "app/first_frame.h"
#include "app/my_app.h"
#include "app/single_instance.h"
#include "app/startup.h"
#include "core/async.h"
#include "core/heap.h"
#include "platform/platform.h"
#include "system/auto_start_service.h"
#include "system/autostart_marker.h"
#include "utils/theme.h"
#include "widgets/branded_loader.h"

#include <QApplication>
#include <QLayout>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>

namespace {
// The start-up steps, then the stand-in loader gives way to the root, whose
// splash screen opens with the same loader.
QCoro::Task<void> startRoot(AppWindow *window, QPointer<QWidget> standIn) {
    Platform::installDefaults();
    co_await Startup::run(window);
    delete standIn.data();
    Heap::releaseSoon();
}
} // namespace

int main(int argc, char **argv) {
    // Begun before the application object, which takes a while to build.
    AheadOfFirstFrame ahead;
    QApplication app(argc, argv);
    AheadOfFirstFrame::applicationReady();
    QApplication::setApplicationName(QStringLiteral("Quelta"));
    QApplication::setOrganizationName(QStringLiteral("Quelta"));
    QApplication::setApplicationVersion(QStringLiteral(QUELTA_VERSION));
    // Started with the system (the autostart launcher left its marker): the
    // client waits in the tray, if there is one to bring the window back.
    // The marker goes in any case, so that the user's next start shows the
    // window.
    const bool startedWithSystem = AutostartMarker::take(AutostartMarker::defaultPath());
    // One client per user: a second start shows the first one's window.
    QString alreadyRunning;
    switch (SingleInstance::claim(SingleInstance::lockPath(), &alreadyRunning)) {
    case SingleInstance::Outcome::first:
        break;
    case SingleInstance::Outcome::activated:
        qInfo("%s", qPrintable(alreadyRunning));
        ahead.finish(); // before the application goes
        return 0;
    case SingleInstance::Outcome::unreachable:
        qCritical("%s", qPrintable(alreadyRunning));
        ahead.finish();
        return 1;
    }
    // The menu entry's id: desktops tie the window (and the autostart entry)
    // to the installed entry and its icon by it.
    QGuiApplication::setDesktopFileName(XdgAutoStart::kDesktopFileId.chopped(8));
    // Focus highlights are drawn for keyboard focus at all times: the style
    // sheet's :focus looks do not depend on how the focus arrived.
    Theme::apply(app);

    AppWindow window;
    // The first frame is the splash screen's loader; nothing the start-up
    // steps load (settings, keyring, D-Bus, tray, translations, the screens)
    // is needed to draw it, so they begin once it is on the screen.
    auto *standIn = new BrandedLoader(true);
    window.layout()->addWidget(standIn);
    // Shown and focused as soon as the event loop runs, whatever the steps
    // below are doing (a window left hidden in the tray is never drawn: the
    // steps then begin after `Durations::firstFrameWait`).
    const bool inTray = startedWithSystem && QSystemTrayIcon::isSystemTrayAvailable();
    QTimer::singleShot(0, &window, [&window, inTray] {
        if (inTray) return;
        window.show();
        window.raise();
        window.activateWindow();
    });
    runAfterFirstFrame(&window, [&window, standIn = QPointer<QWidget>(standIn)] {
        AheadOfFirstFrame::done();
        launch(startRoot(&window, standIn));
    });
    const int status = app.exec();
    ahead.finish();
    return status;
}

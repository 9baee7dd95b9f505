#include "app/my_app.h"
#include "app/startup.h"
#include "core/async.h"
#include "platform/platform.h"
#include "services/auto_start_service.h"
#include "utils/theme.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quelta"));
    QApplication::setOrganizationName(QStringLiteral("Quelta"));
    QApplication::setApplicationVersion(QStringLiteral(QUELTA_VERSION));
    // The menu entry's id: desktops tie the window (and the autostart entry)
    // to the installed entry and its icon by it.
    QGuiApplication::setDesktopFileName(XdgAutoStart::kDesktopFileId.chopped(8));
    // Focus highlights are drawn for keyboard focus at all times: the style
    // sheet's :focus looks do not depend on how the focus arrived.
    Platform::installDefaults();
    Theme::apply(app);

    AppWindow window;
    // Shown and focused as soon as the event loop runs, whatever the steps
    // below are doing.
    QTimer::singleShot(0, &window, [&window] {
        window.show();
        window.raise();
        window.activateWindow();
    });
    launch(Startup::run(&window));
    return app.exec();
}

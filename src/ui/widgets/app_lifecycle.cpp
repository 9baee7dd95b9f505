/*
 * Reduces Qt's application states to foreground or background and signals each change between the
 * two.
 */
#include "widgets/app_lifecycle.h"

#include <QGuiApplication>

AppLifecycle &AppLifecycle::instance() {
    static AppLifecycle *lc = new AppLifecycle; // lives as long as the process
    return *lc;
}

AppLifecycle::AppLifecycle() {
    // The application object must exist before the first call to `instance()`; otherwise nothing
    // is connected and the state stays at foreground until set by hand.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        m_foreground = app->applicationState() == Qt::ApplicationActive;
        connect(app, &QGuiApplication::applicationStateChanged, this,
                [this](Qt::ApplicationState s) { setForeground(s == Qt::ApplicationActive); });
    }
}

void AppLifecycle::setForeground(bool foreground) {
    if (foreground == m_foreground) return;
    // Stored before the signal so that slots calling `inForeground()` see the new state.
    m_foreground = foreground;
    if (foreground)
        emit resumed();
    else
        emit paused();
}

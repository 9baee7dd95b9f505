#pragma once

#include <QObject>

// The application's foreground and background changes, from the
// application's state: the window became active (foreground) or lost it
// (background). Screens connect to `resumed` to re-check things when the user
// comes back.
class AppLifecycle : public QObject {
    Q_OBJECT
public:
    static AppLifecycle &instance();
    bool inForeground() const { return m_foreground; }
    // Tests (and platforms without application states) drive it by hand.
    void setForeground(bool foreground);

signals:
    void resumed();
    void paused();

private:
    AppLifecycle();
    bool m_foreground = true;
};

#pragma once

#include "core/observable.h"
#include "i18n/i18n.h"

#include <QCoroTask>
#include <QIcon>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class LocaleController;
class QWidget;

// One entry of the tray's context menu. Entries without a key (separators,
// the status line) do nothing when chosen.
struct TrayMenuEntry {
    QString key;
    QString label;
    bool enabled = true;
    bool separator = false;

    bool operator==(const TrayMenuEntry &) const = default;
};

// The notification-area icon. The Qt one wraps QSystemTrayIcon; tests use a
// fake. Setters may throw AppException; the tray logs and goes on.
class TrayIcon {
public:
    virtual ~TrayIcon() = default;
    // False on desktops without a notification area (and under Xvfb).
    virtual bool isAvailable() const = 0;
    virtual void setIcon(const QString &resourcePath) = 0;
    virtual void setToolTip(const QString &text) = 0;
    virtual void setContextMenu(const QList<TrayMenuEntry> &entries) = 0;
    virtual void popUpContextMenu() = 0;

    // Wired by the tray service.
    std::function<void()> onLeftButtonDown;
    std::function<void()> onRightButtonDown;
    std::function<void(const QString &key)> onMenuEntry;
};

// The main window as the tray needs it.
class TrayWindow {
public:
    virtual ~TrayWindow() = default;
    virtual void show() = 0;
    virtual void focus() = 0;
    virtual void hide() = 0;
    // Ends the program.
    virtual void destroy() = 0;
    // While set, a close request does not close the window: it calls
    // `onCloseRequested` instead.
    virtual void setPreventClose(bool prevent) = 0;

    std::function<void()> onCloseRequested;
};

// What the tray reads of the Quelta watchdog: its state (by name: "idle",
// "monitoring", "checkingWithoutTunnel", "recovering", "networkLost",
// "vpnBroken"), its desired flag and its changes, and how to make it stop.
// The watchdog installs its own link; until then the tray sees `idle`.
class TrayWatchdogLink {
public:
    virtual ~TrayWatchdogLink() = default;
    virtual QString state() const { return QStringLiteral("idle"); }
    virtual bool desired() const { return false; }
    virtual Subscription listen(std::function<void()> onChange) {
        Q_UNUSED(onChange);
        return {};
    }
    virtual QCoro::Task<void> stopMonitoring() { co_return; }
};

// The client in the notification area: an icon with a tooltip and a context
// menu that reflect the Quelta watchdog, and closing the main window turns
// into hiding it, so the client keeps running until the menu's quit entry.
//
// While the kill switch holds with no tunnel (VeldraVpnService::blocking(),
// whatever the plan), the status line says traffic is blocked and the menu
// offers both ways out: "reconnect" (shows the window and asks the shown
// dashboard to connect again: `reconnectRequested`) and "protection_off"
// (an explicit disconnect, as "disconnect" does).
//
// Window: shown ⇄ hidden (close → hidden; left click or "show" → shown and
// focused); "quit" ends the program. Where the desktop has no notification
// area, a hidden window could never come back, so closing then quits.
class WindowsTrayService : public QObject {
    Q_OBJECT
public:
    static WindowsTrayService &instance();

    // The pieces of the platform; set before init (tests install fakes).
    // `disconnectTunnel` takes the tunnel down (the tunnel service's
    // disconnect); without it the disconnect entry only stops the watchdog.
    void setParts(std::shared_ptr<TrayWindow> window, std::shared_ptr<TrayIcon> icon,
                  std::shared_ptr<TrayWatchdogLink> watchdog = {},
                  std::function<QCoro::Task<void>()> disconnectTunnel = {});
    // How translations are loaded (tests); default: the packaged files.
    void setTranslationLoader(std::function<std::optional<I18n>(const QString &locale)> loader);

    // Once at start-up; later calls do nothing.
    void init(LocaleController &localeController);
    void onWindowClose();

    bool initialised() const { return m_initialised; }
    bool quitting() const { return m_quitting; }
    const QList<TrayMenuEntry> &menu() const { return m_menu; }
    const QString &toolTip() const { return m_toolTip; }

    QString _statusText() const;
    QString _t(const QString &key, const QString &fallback) const;
    void _refresh();
    void _loadI18n();
    void _onLocaleChanged();
    void _showWindow();
    QCoro::Task<void> _disconnect();
    void _quit();

    // Back to the state before init (tests).
    void resetForTests();

signals:
    // The user chose "connect again" while the kill switch holds; the shown
    // dashboard connects as its own button would.
    void reconnectRequested();

private:
    WindowsTrayService() = default;
    void onMenuEntry(const QString &key);

    LocaleController *m_locale = nullptr;
    std::optional<I18n> m_translations;
    bool m_initialised = false;
    bool m_quitting = false;
    QList<TrayMenuEntry> m_menu;
    QString m_toolTip;

    std::shared_ptr<TrayWindow> m_window;
    std::shared_ptr<TrayIcon> m_icon;
    std::shared_ptr<TrayWatchdogLink> m_watchdog;
    std::function<QCoro::Task<void>()> m_disconnectTunnel;
    std::function<std::optional<I18n>(const QString &)> m_loader;
    Subscription m_localeSub;
    Subscription m_watchdogSub;
    Subscription m_blockingSub;
    bool m_blocking = false;
};

// The Qt pieces: QSystemTrayIcon with a QMenu, and a top-level QWidget whose
// close requests are intercepted.
std::shared_ptr<TrayIcon> makeQtTrayIcon();
std::shared_ptr<TrayWindow> makeQtTrayWindow(QWidget *window);
// The largest tray picture ever drawn, in pixels: Qt hands a status
// notifier host pictures of up to 64 px only, and an XEmbed tray's cells are
// smaller.
inline constexpr int kLargestTrayPicture = 64;
// The tray icon's file (ICO), its sizes up to `kLargestTrayPicture` as one
// icon (the smallest one if the file has none that small). Its PNG entries
// are read as PNG here: Qt's ICO reader hands them to a reader that guesses
// the format, which loads every other image plug-in and its libraries. Null
// when the file is missing or damaged.
QIcon readIco(const QString &path);

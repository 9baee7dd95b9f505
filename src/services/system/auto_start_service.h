#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <memory>

// Starting the client when the user signs in to the system. Two ways behind
// one interface, picked by platform:
//  - Windows: the per-user "Run" registry value "Quelta", written and removed
//    with `reg` (started directly, no shell), pointing at the launcher script
//    beside the executable;
//  - Linux: an XDG autostart entry, under the same desktop file id as the
//    menu entry the package installs
//    (~/.config/autostart/net.quelta.Quelta.desktop), so desktops show it as
//    that application in their start-up settings. It starts the launcher
//    beside the executable (quelta-autostart), which tells the client that
//    it was started with the system (system/autostart_marker.h). An entry of
//    an older version starts the client itself (the window opens) until the
//    switch is turned on again.
class AutoStartBackend {
public:
    virtual ~AutoStartBackend() = default;
    // Throws AppException when the change could not be made at all.
    virtual QCoro::Task<void> setAutoStart(bool enabled) = 0;
    // Never fails: false when it cannot tell.
    virtual QCoro::Task<bool> isAutoStartEnabled() = 0;
};

// The registry value through `reg`.
class RegAutoStart : public AutoStartBackend {
public:
    static inline const QString kRunKey =
        QStringLiteral("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");
    static inline const QString kValueName = QStringLiteral("Quelta");

    QCoro::Task<void> setAutoStart(bool enabled) override;
    QCoro::Task<bool> isAutoStartEnabled() override;

    // wscript.exe "<folder of the executable>\launch.vbs": quoted, so a folder
    // with blanks still works.
    static QString runValueData();
    static QStringList addArgs();
    static QStringList deleteArgs();
    static QStringList queryArgs();
};

// The XDG autostart entry.
class XdgAutoStart : public AutoStartBackend {
public:
    // packaging/linux/net.quelta.Quelta.desktop is the menu entry.
    static inline const QString kDesktopFileId = QStringLiteral("net.quelta.Quelta.desktop");

    // `autostartDir` empty: $XDG_CONFIG_HOME/autostart (or ~/.config/autostart).
    explicit XdgAutoStart(QString autostartDir = {}) : m_dir(std::move(autostartDir)) {}

    QCoro::Task<void> setAutoStart(bool enabled) override;
    QCoro::Task<bool> isAutoStartEnabled() override;

    QString entryPath() const;
    // Installed beside the executable (packaging/linux/quelta-autostart).
    static inline const QString kLauncherName = QStringLiteral("quelta-autostart");

    // The entry's text for the program it starts.
    static QString entryText(const QString &program);
    // The launcher beside the running executable; the executable itself when
    // there is no launcher (the client then shows its window at log-in).
    static QString programToStart();
    // One argument quoted for an Exec line of a desktop entry.
    static QString quoteExecArg(const QString &arg);

private:
    QString m_dir;
};

class AutoStartService {
public:
    static QCoro::Task<void> setAutoStart(bool enabled);
    static QCoro::Task<bool> isAutoStartEnabled();

    // The backend of this platform; tests may install another (null restores
    // the platform's).
    static AutoStartBackend &backend();
    static void setBackendForTests(std::shared_ptr<AutoStartBackend> backend);
};

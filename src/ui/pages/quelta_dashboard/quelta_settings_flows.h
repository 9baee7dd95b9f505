#pragma once

#include <QCoroTask>
#include <QJsonValue>
#include <QObject>
#include <QStringList>

#include <functional>

// The server settings' state and flows, without a widget. Each switch changes
// at once and goes back when the back end refuses the change. The VPN switch
// and the three system switches have separate busy flags: the VPN can change
// while a system change is pending, but only one system change runs at a time.
struct QueltaSettingsState {
    bool _loading = true;
    bool _vpnEnabled = false;
    bool _autoUpdates = true;
    bool _nightlyReboot = false;
    bool _sendDiagnostics = false;
    QStringList _allowedApps;
    bool _vpnBusy = false;
    bool _systemBusy = false;
};

class QueltaSettingsFlows : public QObject, public QueltaSettingsState {
    Q_OBJECT
public:
    // `toast` shows a text to the user.
    explicit QueltaSettingsFlows(std::function<void(const QString &)> toast, QObject *parent = nullptr);

    QCoro::Task<void> _load();
    QCoro::Task<void> _toggleVpn(bool value);
    // `apply` shows the new value, `revert` the old one.
    QCoro::Task<void> _patchSetting(QString key, bool value, std::function<void()> apply,
                                    std::function<void()> revert);
    QCoro::Task<void> _toggleAutoUpdates(bool value);
    QCoro::Task<void> _toggleNightlyReboot(bool value);
    QCoro::Task<void> _toggleSendDiagnostics(bool value);

    void launch(QCoro::Task<void> task);

signals:
    void changed();

private:
    std::function<void(const QString &)> m_toast;
};

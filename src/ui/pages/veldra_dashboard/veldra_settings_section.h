#pragma once

#include <QCoroTask>
#include <QStringList>
#include <QWidget>

class AutoStartRow;
class ToggleSwitch;
class QStackedLayout;

// The Veldra dashboard's settings: reconnection to the last country, start
// with the system and automatic diagnostics (switches), plus the billing
// portal, support, version and app-log cards. The split-tunnelling list is not
// offered on this platform (the tunnel always carries all traffic).
class VeldraSettingsSection : public QWidget {
    Q_OBJECT
public:
    explicit VeldraSettingsSection(QWidget *parent = nullptr);

    QCoro::Task<void> _load();
    QCoro::Task<void> _toggleAutoReconnect(bool value);
    QCoro::Task<void> _toggleSendDiagnostics(bool value);

    bool _loading = true;
    bool _autoReconnect = true;
    bool _sendDiagnostics = false;
    QStringList _allowedApps; // read and kept; not shown here

    ToggleSwitch *autoReconnectSwitch() const { return m_reconnect; }
    ToggleSwitch *autoStartSwitch() const;
    AutoStartRow *autoStartRow() const { return m_autoStart; }
    ToggleSwitch *diagnosticsSwitch() const { return m_diagnostics; }

private:
    void render();
    QWidget *buildContent();

    QStackedLayout *m_pages = nullptr;
    ToggleSwitch *m_reconnect = nullptr;
    AutoStartRow *m_autoStart = nullptr;
    ToggleSwitch *m_diagnostics = nullptr;
};

#pragma once

#include <QCoroTask>
#include <QWidget>

class AutoStartRow;
class Spinner;
class QStackedLayout;
class ToggleSwitch;

// The invited dashboard's settings: reconnect at start (the auto-reconnect
// preference every plan shares), start with the system, automatic
// diagnostics ("invited_send_diagnostics"), then the support, version and
// app-log cards. Made anew whenever the section is selected.
class InvitedSettingsSection : public QWidget {
    Q_OBJECT
public:
    explicit InvitedSettingsSection(QWidget *parent = nullptr);

    QCoro::Task<void> _load();
    QCoro::Task<void> _toggleAutoReconnect(bool value);
    QCoro::Task<void> _toggleDiagnostics(bool value);

    bool _loading = true;
    bool _autoReconnect = true;
    bool _sendDiagnostics = false;
    bool _diagnosticsSaving = false;

    ToggleSwitch *autoReconnectSwitch() const { return m_reconnect; }
    ToggleSwitch *autoStartSwitch() const;
    AutoStartRow *autoStartRow() const { return m_autoStart; }
    ToggleSwitch *diagnosticsSwitch() const { return m_diagnostics; }

private:
    QWidget *buildContent();
    void render();

    QStackedLayout *m_pages = nullptr;
    ToggleSwitch *m_reconnect = nullptr;
    AutoStartRow *m_autoStart = nullptr;
    ToggleSwitch *m_diagnostics = nullptr;
    Spinner *m_diagnosticsSpinner = nullptr;
};

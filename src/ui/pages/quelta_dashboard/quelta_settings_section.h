#pragma once

#include <QWidget>

class QLabel;
class QStackedLayout;
class QVBoxLayout;
class QueltaSettingsFlows;
class ToggleSwitch;

// The settings section of the Quelta dashboard: a header with the VPN and
// split-tunnel pills, the server's VPN switch with its fixed protocol and
// port, the split-tunnelling note, the three system switches, and the
// version and app-log cards. It renders QueltaSettingsFlows' state.
class QueltaSettingsSection : public QWidget {
    Q_OBJECT
public:
    explicit QueltaSettingsSection(QWidget *parent = nullptr);

    QueltaSettingsFlows *flows() const { return m_flows; }
    ToggleSwitch *vpnSwitch() const { return m_vpn; }
    ToggleSwitch *autoUpdatesSwitch() const { return m_autoUpdates; }
    ToggleSwitch *nightlyRebootSwitch() const { return m_nightly; }
    ToggleSwitch *diagnosticsSwitch() const { return m_diagnostics; }
    QLabel *vpnPill() const { return m_vpnPill; }
    QLabel *splitPill() const { return m_splitPill; }
    bool loaderShown() const;

protected:
    void resizeEvent(QResizeEvent *e) override;
    void changeEvent(QEvent *e) override;

private:
    void render();
    QWidget *buildContent();
    QWidget *buildHeader(QWidget *content);
    void buildQuickAccess(QWidget *content, QVBoxLayout *column);
    void buildSplitNote(QWidget *content, QVBoxLayout *column);
    void buildSystemCard(QWidget *content, QVBoxLayout *column);

    QueltaSettingsFlows *m_flows;
    QStackedLayout *m_pages;
    QWidget *m_pills;
    QLabel *m_vpnPill;
    QLabel *m_splitPill;
    ToggleSwitch *m_vpn;
    ToggleSwitch *m_autoUpdates;
    ToggleSwitch *m_nightly;
    ToggleSwitch *m_diagnostics;
};

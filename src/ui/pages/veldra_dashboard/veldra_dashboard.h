#pragma once

#include "pages/veldra_dashboard/veldra_dashboard_state.h"

#include <QCoroTask>
#include <QWidget>

#include <functional>

class DashboardFrame;
class ProtectionBlockNotice;
class VeldraDashboardFlows;
class VeldraHomeSection;

// The dashboard of the managed VPN plan: a view of VeldraDashboardFlows (its
// state and every flow). It renders the state on each change and forwards
// the user's actions; it holds no flow state of its own. docs/veldra.md walks
// through a connect.
class VeldraDashboard : public QWidget {
    Q_OBJECT
public:
    explicit VeldraDashboard(QWidget *parent = nullptr);
    ~VeldraDashboard() override;

    // What the screen needs from the rest of the application, so tests can
    // watch it (defaults: the shared toolkit's toast, upgrade dialog and top
    // menu).
    struct Hooks {
        std::function<void(const QString &text)> toast;
        std::function<QCoro::Task<void>(QString countryName)> upgradeDialog;
        std::function<void(QWidget *anchor)> openTopMenu;
    };
    static Hooks &hooks();

    VeldraDashboardFlows *flows() const { return m_flows; }
    ProtectionBlockNotice *protectionNotice() const;
    QWidget *contentWidget() const;

signals:
    // After every redraw from the state (tests wait on it).
    void stateChanged();

protected:
    void changeEvent(QEvent *e) override;
    void showEvent(QShowEvent *e) override;
    void hideEvent(QHideEvent *e) override;

private:
    void showToast(const QString &text);
    QCoro::Task<void> showUpgrade(QString countryName);
    void showTopMenu();
    void ensureSection(VeldraSection section);
    QWidget *makeUserDataSection();
    void render();
    void buildUi();

    VeldraDashboardFlows *m_flows;
    DashboardFrame *m_frame = nullptr;
    VeldraHomeSection *m_home = nullptr;
    QWidget *m_userData = nullptr;
    QWidget *m_settings = nullptr;
};

#pragma once

#include "pages/invited_dashboard/invited_dashboard_state.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>

class DashboardCovers;
class DashboardFrame;
class DashboardSidebar;
class DashboardTopBar;
class InvitedDashboardFlows;
class ProtectionBlockNotice;

// The dashboard of a user invited onto somebody's Quelta server: the top
// bar with the plan's badge, the sidebar (home, user data, settings), the
// current section, the section loader and the no-internet overlay. A view of
// InvitedDashboardFlows; each section is made anew when it is selected.
class InvitedDashboard : public QWidget {
    Q_OBJECT
public:
    explicit InvitedDashboard(QWidget *parent = nullptr);
    ~InvitedDashboard() override;

    // What the screen needs from outside (tests watch it): the top menu.
    static std::function<void(QWidget *anchor)> &openTopMenuHook();

    InvitedDashboardFlows *flows() const { return m_flows; }
    DashboardTopBar *topBar() const;
    DashboardSidebar *sidebar() const;
    DashboardCovers *covers() const;
    ProtectionBlockNotice *protectionNotice() const;
    QWidget *section() const { return m_section; }

protected:
    void changeEvent(QEvent *e) override;

private:
    void build();
    void render();
    void showSection(InvitedSection section);

    InvitedDashboardFlows *m_flows = nullptr;
    DashboardFrame *m_frame = nullptr;
    QPointer<QWidget> m_section;
    std::optional<InvitedSection> m_shown;
};

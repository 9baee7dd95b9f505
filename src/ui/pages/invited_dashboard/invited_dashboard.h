#pragma once

#include "pages/invited_dashboard/invited_dashboard_state.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>

class InvitedDashboardFlows;
class QScrollArea;
class QVBoxLayout;
class VeldraCovers;
class ProtectionBlockNotice;
class VeldraSidebar;
class VeldraTopBar;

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
    VeldraTopBar *topBar() const { return m_topBar; }
    VeldraSidebar *sidebar() const { return m_sidebar; }
    VeldraCovers *covers() const { return m_covers; }
    ProtectionBlockNotice *protectionNotice() const { return m_notice; }
    QWidget *section() const { return m_section; }

protected:
    void changeEvent(QEvent *e) override;

private:
    void build();
    void render();
    void showSection(InvitedSection section);

    InvitedDashboardFlows *m_flows = nullptr;
    VeldraTopBar *m_topBar = nullptr;
    VeldraSidebar *m_sidebar = nullptr;
    QScrollArea *m_scroll = nullptr;
    VeldraCovers *m_covers = nullptr;
    ProtectionBlockNotice *m_notice = nullptr;
    QPointer<QWidget> m_section;
    std::optional<InvitedSection> m_shown;
};

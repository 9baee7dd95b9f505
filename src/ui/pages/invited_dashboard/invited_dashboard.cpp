#include "pages/invited_dashboard/invited_dashboard.h"

#include "core/async.h"
#include "dashboard/dashboard_covers.h"
#include "dashboard/dashboard_frame.h"
#include "dashboard/dashboard_sidebar.h"
#include "dashboard/dashboard_top_bar.h"
#include "dashboard/top_menu.h"
#include "navigation/navigator.h"
#include "pages/invited_dashboard/invited_dashboard_flows.h"
#include "pages/invited_dashboard/invited_home_section.h"
#include "pages/invited_dashboard/invited_settings_section.h"
#include "pages/invited_dashboard/invited_ui.h"
#include "pages/invited_dashboard/invited_user_data_section.h"
#include "tunnel/vpn_transition.h"
#include "widgets/protection_block_notice.h"

#include <QEvent>
#include <QVBoxLayout>

std::function<void(QWidget *)> &InvitedDashboard::openTopMenuHook() {
    static std::function<void(QWidget *)> hook;
    return hook;
}

InvitedDashboard::InvitedDashboard(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("InvitedDashboard"));
    m_flows = new InvitedDashboardFlows(this);
    if (!InvitedDashboardFlows::hooks().goToLogin)
        InvitedDashboardFlows::hooks().goToLogin = [] {
            if (Navigator *navigator = Navigator::current()) navigator->showLogin();
        };
    build();
    connect(m_flows, &InvitedDashboardFlows::changed, this, &InvitedDashboard::render);
    render();
    m_flows->start();
}

InvitedDashboard::~InvitedDashboard() {
    // Sections first (the home section tells the flows it is gone), and no
    // more redraws of a screen on its way out.
    m_flows->disconnect(this);
    delete m_section;
}

void InvitedDashboard::build() {
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    DashboardFrame::Look look;
    look.name = QStringLiteral("invited");
    look.keepSections = false;
    m_frame = new DashboardFrame(DashboardFrame::accountSections(), look, this);
    outer->addWidget(m_frame);

    connect(m_frame, &DashboardFrame::logoutPressed, this, [this] { launch(m_flows->_logout()); });
    connect(m_frame, &DashboardFrame::menuPressed, this, [this] {
        if (openTopMenuHook())
            openTopMenuHook()(topBar()->menuButton());
        else
            launch(openTopMenu(this));
    });
    connect(m_frame, &DashboardFrame::sectionSelected, this,
            [this](int i) { m_flows->_onSelect(InvitedSection(i)); });
    connect(covers(), &DashboardCovers::retryPressed, this, [this] { launch(m_flows->_retryInternet()); });
    connect(covers(), &DashboardCovers::disconnectPressed, this,
            [this] { launch(m_flows->_disconnectVpn()); });
    connect(protectionNotice(), &ProtectionBlockNotice::reconnectPressed, m_flows,
            &InvitedDashboardFlows::protectionReconnectPressed);
    connect(protectionNotice(), &ProtectionBlockNotice::turnOffPressed, m_flows,
            &InvitedDashboardFlows::protectionTurnOffPressed);
}

void InvitedDashboard::showSection(InvitedSection section) {
    // Set before the section is made: a new home section starts its flows,
    // whose first change comes back here while it is being built.
    if (m_shown == section) return;
    m_shown = section;
    // Each section is made anew when selected: the old one (and, for the
    // home section, its figures and window watch) goes first.
    delete m_section;
    QWidget *next = nullptr;
    switch (section) {
    case InvitedSection::home:
        next = new InvitedHomeSection(m_flows);
        break;
    case InvitedSection::userData:
        next = new InvitedUserDataSection([flows = QPointer<InvitedDashboardFlows>(m_flows)] {
            if (flows) flows->onUserDataLoaded();
        });
        break;
    case InvitedSection::settings:
        next = new InvitedSettingsSection;
        break;
    }
    m_section = next;
    m_frame->setSection(next);
}

void InvitedDashboard::render() {
    const InvitedDashboardState &s = *m_flows;
    showSection(s._section);
    topBar()->showPlan(QStringLiteral("quelta.clients.badge_invited"), InvitedUi::badge, s._loggingOut);
    m_frame->setCurrent(int(s._section));
    const bool noInternet = s.showNoInternetOverlay(VpnTransition::active.value());
    covers()->render(s._loaderShown(), noInternet, s._retryingInternet, s._tunnelUp, s._overlayDisconnecting);
    protectionNotice()->render(s._blocking, s._blocking && s._connecting,
                               s._blocking && s._overlayDisconnecting);
}

DashboardTopBar *InvitedDashboard::topBar() const {
    return m_frame->topBar();
}

DashboardSidebar *InvitedDashboard::sidebar() const {
    return m_frame->sidebar();
}

DashboardCovers *InvitedDashboard::covers() const {
    return m_frame->covers();
}

ProtectionBlockNotice *InvitedDashboard::protectionNotice() const {
    return m_frame->protectionNotice();
}

void InvitedDashboard::changeEvent(QEvent *e) {
    if (e->type() == QEvent::LanguageChange && m_flows) render();
    QWidget::changeEvent(e);
}

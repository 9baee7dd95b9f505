#include "pages/invited_dashboard/invited_dashboard.h"

#include "core/async.h"
#include "dashboard/dashboard_covers.h"
#include "dashboard/dashboard_sidebar.h"
#include "dashboard/dashboard_top_bar.h"
#include "dashboard/top_menu.h"
#include "dashboard/veldra_ui.h"
#include "navigation/navigator.h"
#include "pages/invited_dashboard/invited_dashboard_flows.h"
#include "pages/invited_dashboard/invited_home_section.h"
#include "pages/invited_dashboard/invited_settings_section.h"
#include "pages/invited_dashboard/invited_ui.h"
#include "pages/invited_dashboard/invited_user_data_section.h"
#include "tunnel/vpn_transition.h"
#include "utils/theme.h"
#include "widgets/protection_block_notice.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// The sidebar's entries, in the order of InvitedSection.
QList<VeldraSidebar::Entry> sidebarEntries() {
    return {{VeldraUi::home, QStringLiteral("veldra.dashboard.sidebar.home")},
            {VeldraUi::person, QStringLiteral("veldra.dashboard.sidebar.user_data")},
            {VeldraUi::settings, QStringLiteral("veldra.dashboard.sidebar.settings")}};
}
} // namespace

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
    auto *frame = new QWidget(this);
    frame->setObjectName(QStringLiteral("invitedFrame"));
    frame->setAttribute(Qt::WA_StyledBackground);
    frame->setStyleSheet(
        QStringLiteral("#invitedFrame { background: %1; }").arg(Theme::css(Theme::pageGrey)));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(frame);
    auto *col = new QVBoxLayout(frame);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    m_topBar = new VeldraTopBar(frame);
    col->addWidget(m_topBar);
    // Above every section: the kill switch holds with no tunnel.
    m_notice = new ProtectionBlockNotice(frame);
    auto *noticeRow = new QHBoxLayout();
    noticeRow->setContentsMargins(20, 12, 20, 0);
    noticeRow->addWidget(m_notice);
    col->addLayout(noticeRow);
    auto *row = new QHBoxLayout();
    row->setSpacing(0);
    m_sidebar = new VeldraSidebar(sidebarEntries(), 72, frame);
    row->addWidget(m_sidebar);
    m_scroll = new QScrollArea(frame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setStyleSheet(
        QStringLiteral("QScrollArea { background: %1; }").arg(Theme::css(Theme::pageGrey)));
    row->addWidget(m_scroll, 1);
    col->addLayout(row, 1);
    m_covers = new VeldraCovers(frame);

    connect(m_topBar, &VeldraTopBar::logoutPressed, this, [this] { launch(m_flows->_logout()); });
    connect(m_topBar, &VeldraTopBar::menuPressed, this, [this] {
        if (openTopMenuHook())
            openTopMenuHook()(m_topBar->menuButton());
        else
            launch(openTopMenu(this));
    });
    connect(m_sidebar, &VeldraSidebar::selectedIndex, this,
            [this](int i) { m_flows->_onSelect(InvitedSection(i)); });
    connect(m_covers, &VeldraCovers::retryPressed, this, [this] { launch(m_flows->_retryInternet()); });
    connect(m_covers, &VeldraCovers::disconnectPressed, this, [this] { launch(m_flows->_disconnectVpn()); });
    connect(m_notice, &ProtectionBlockNotice::reconnectPressed, m_flows,
            &InvitedDashboardFlows::protectionReconnectPressed);
    connect(m_notice, &ProtectionBlockNotice::turnOffPressed, m_flows,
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
    m_scroll->setWidget(next);
    m_scroll->verticalScrollBar()->setValue(0);
}

void InvitedDashboard::render() {
    const InvitedDashboardState &s = *m_flows;
    showSection(s._section);
    m_topBar->showPlan(QStringLiteral("quelta.clients.badge_invited"), InvitedUi::badge, s._loggingOut);
    m_sidebar->renderSelected(int(s._section));
    const bool noInternet = s.showNoInternetOverlay(VpnTransition::active.value());
    m_covers->render(s._loaderShown(), noInternet, s._retryingInternet, s._tunnelUp, s._overlayDisconnecting);
    m_notice->render(s._blocking, s._blocking && s._connecting, s._blocking && s._overlayDisconnecting);
}

void InvitedDashboard::changeEvent(QEvent *e) {
    if (e->type() == QEvent::LanguageChange && m_flows) render();
    QWidget::changeEvent(e);
}

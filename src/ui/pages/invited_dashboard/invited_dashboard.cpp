/*
 * Draws the invited user's dashboard from the state held in InvitedDashboardFlows. Presses in the
 * top bar, sidebar, covers and notice go to the flows as actions; the flows signal `changed`, and
 * render() then passes the whole state on to the widgets. The widgets never change the state
 * directly, and just one section exists at a time. The order in the constructor matters: widgets
 * first, then the connection and a first render, and only then the start of the flows.
 */
#include "pages/invited_dashboard/invited_dashboard.h"

#include "core/async.h"
#include "pages/invited_dashboard/invited_dashboard_flows.h"
#include "pages/invited_dashboard/invited_home_section.h"
#include "pages/invited_dashboard/invited_settings_section.h"
#include "pages/invited_dashboard/invited_ui.h"
#include "pages/invited_dashboard/invited_user_data_section.h"
#include "pages/login_page.h"
#include "pages/veldra_dashboard/veldra_covers.h"
#include "pages/veldra_dashboard/veldra_sidebar.h"
#include "pages/veldra_dashboard/veldra_top_bar.h"
#include "top_menu.h"
#include "tunnel/vpn_transition.h"
#include "utils/i18n_bind.h"
#include "utils/theme.h"
#include "widgets/protection_block_notice.h"
#include "widgets/screen_stack.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// The shared sidebar's sections are the same three, in the same order.
VeldraSection toSidebar(InvitedSection s) {
    switch (s) {
    case InvitedSection::home:
        return VeldraSection::home;
    case InvitedSection::userData:
        return VeldraSection::userData;
    case InvitedSection::settings:
        return VeldraSection::settings;
    }
    return VeldraSection::home;
}
// The shared sidebar type has sections this dashboard lacks; they give nullopt, and the click is
// then ignored.
std::optional<InvitedSection> fromSidebar(VeldraSection s) {
    switch (s) {
    case VeldraSection::home:
        return InvitedSection::home;
    case VeldraSection::userData:
        return InvitedSection::userData;
    case VeldraSection::settings:
        return InvitedSection::settings;
    default:
        return std::nullopt;
    }
}
} // namespace

// One hook for all dashboards of this kind, made on first use and empty until someone sets it.
std::function<void(QWidget *)> &InvitedDashboard::openTopMenuHook() {
    static std::function<void(QWidget *)> hook;
    return hook;
}

InvitedDashboard::InvitedDashboard(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("InvitedDashboard"));
    m_flows = new InvitedDashboardFlows(this);
    // Set only when empty, so a hook installed earlier, for example by a test, stays in place. It
    // is shared and captures no dashboard, so it can outlive this one.
    if (!InvitedDashboardFlows::hooks().goToLogin)
        InvitedDashboardFlows::hooks().goToLogin = [] {
            if (auto *stack = ScreenStack::root()) stack->replaceAll(new LoginPage);
        };
    build();
    connect(m_flows, &InvitedDashboardFlows::changed, this, &InvitedDashboard::render);
    // Draws the starting state before the flows run, so the section is there when their first
    // changes arrive.
    render();
    m_flows->start();
}

InvitedDashboard::~InvitedDashboard() {
    // Sections first (the home section tells the flows it is gone), and no
    // more redraws of a screen on its way out.
    m_flows->disconnect(this);
    // Done by hand because the QWidget destructor would delete it only after this class's own
    // members are gone.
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
    m_sidebar = new VeldraSidebar(frame);
    row->addWidget(m_sidebar);
    m_scroll = new QScrollArea(frame);
    // The focus rests here when the screen opens (no control lights up
    // before the user goes for one); a reader announces it by this name.
    I18nBind::accessibleName(m_scroll, QStringLiteral("a11y.section_content"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setStyleSheet(
        QStringLiteral("QScrollArea { background: %1; }").arg(Theme::css(Theme::pageGrey)));
    row->addWidget(m_scroll, 1);
    col->addLayout(row, 1);
    // Placed in no layout and made last, so it is stacked above the bar, sidebar and section it
    // has to cover.
    m_covers = new VeldraCovers(frame);

    connect(m_topBar, &VeldraTopBar::logoutPressed, this, [this] { launch(m_flows->_logout()); });
    connect(m_topBar, &VeldraTopBar::menuPressed, this, [this] {
        // Looked up at each press, so a hook set after the dashboard was built still takes effect.
        if (openTopMenuHook())
            openTopMenuHook()(m_topBar->menuButton());
        else
            launch(openTopMenu(this));
    });
    connect(m_sidebar, &VeldraSidebar::selected, this, [this](VeldraSection s) {
        // Only tells the flows; the section on screen changes when render() reads the new
        // `_section`.
        if (const auto section = fromSidebar(s)) m_flows->_onSelect(*section);
    });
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
    // Until the new section is stored below there is none: the QPointer went null with the delete,
    // so section() returns null in between.
    QWidget *next = nullptr;
    switch (section) {
    case InvitedSection::home:
        next = new InvitedHomeSection(m_flows);
        break;
    case InvitedSection::userData:
        // Holds the flows weakly, since the user data may finish loading when they are already
        // gone.
        next = new InvitedUserDataSection([flows = QPointer<InvitedDashboardFlows>(m_flows)] {
            if (flows) flows->onUserDataLoaded();
        });
        break;
    case InvitedSection::settings:
        next = new InvitedSettingsSection;
        break;
    }
    m_section = next;
    // The scroll area takes ownership of the section. Its bar is then set to the top, or the new
    // section could open at the old one's scroll position.
    m_scroll->setWidget(next);
    m_scroll->verticalScrollBar()->setValue(0);
}

// Safe to call for any change, however small: showSection returns at once when the section is the
// same, and the rest just receives the current values.
void InvitedDashboard::render() {
    const InvitedDashboardState &s = *m_flows;
    showSection(s._section);
    m_topBar->showPlan(QStringLiteral("quelta.clients.badge_invited"), InvitedUi::badge, s._loggingOut);
    m_sidebar->setCurrent(toSidebar(s._section));
    const bool noInternet = s.showNoInternetOverlay(VpnTransition::active.value());
    m_covers->render(s._loaderShown(), noInternet, s._retryingInternet, s._tunnelUp, s._overlayDisconnecting);
    // The two busy flags count only while blocking. In an ordinary connect, `_connecting` is true
    // and `_blocking` false, so the notice gets false for all three.
    m_notice->render(s._blocking, s._blocking && s._connecting, s._blocking && s._overlayDisconnecting);
}

void InvitedDashboard::changeEvent(QEvent *e) {
    // Texts that are passed in by render(), such as the plan's badge, need a new pass to change
    // language. m_flows is null until the constructor has made it, and render() reads from it.
    if (e->type() == QEvent::LanguageChange && m_flows) render();
    QWidget::changeEvent(e);
}

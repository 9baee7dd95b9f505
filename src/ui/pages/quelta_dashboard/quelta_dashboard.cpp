/*
 * Builds the dashboard's widgets and ties them to QueltaDashboardFlows. User actions become calls
 * on the flows, long ones as tasks handed to launch(), and the flows' changed() signal comes back
 * as a full render(). A render picks the page, makes the chosen section if it is still missing,
 * and pushes the state into the top bar, home section, covers and notice. Show and hide events,
 * like each render, end in updateShown(), which decides whether the refresh timers run.
 */
#include "pages/quelta_dashboard/quelta_dashboard.h"

#include "account/user_data_section.h"
#include "core/async.h"
#include "dashboard/dashboard_covers.h"
#include "dashboard/dashboard_frame.h"
#include "dashboard/dashboard_sidebar.h"
#include "dashboard/dashboard_top_bar.h"
#include "dashboard/top_menu.h"
#include "i18n/i18n.h"
#include "navigation/navigator.h"
#include "pages/quelta_dashboard/quelta_clients_section.h"
#include "pages/quelta_dashboard/quelta_dashboard_flows.h"
#include "pages/quelta_dashboard/quelta_home_section.h"
#include "pages/quelta_dashboard/quelta_settings_section.h"
#include "pages/quelta_dashboard/quelta_ui.h"
#include "support/app_log_service.h"
#include "widgets/app_lifecycle.h"
#include "widgets/branded_loader.h"
#include "widgets/protection_block_notice.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QScrollArea>
#include <QStackedLayout>
#include <QTimer>

namespace {
// The sidebar's entries, in the order of QueltaSection.
QList<DashboardFrame::Section> sidebarSections() {
    // An entry's position doubles as its section number: the selected index is cast straight to
    // QueltaSection, and render() passes the enum back as an index. Reordering one without the
    // other would open the wrong section.
    return {{VeldraUi::home, QStringLiteral("quelta.dashboard.sidebar.home")},
            {VeldraUi::server, QStringLiteral("quelta.dashboard.sidebar.vpn_clients")},
            {VeldraUi::person, QStringLiteral("veldra.dashboard.sidebar.user_data")},
            {VeldraUi::settings, QStringLiteral("veldra.dashboard.sidebar.settings")}};
}
} // namespace

QueltaDashboard::Hooks &QueltaDashboard::hooks() {
    // One set for the whole process, made on first use. A function left empty selects the built-in
    // route at the place of the call.
    static Hooks h;
    return h;
}

QueltaDashboard::QueltaDashboard(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("QueltaDashboard"));
    QPointer<QueltaDashboard> self(this);
    QueltaDashboardFlows::Hooks flowHooks;
    // The hook is looked up when the log-out ends, not when the dashboard is built, so a
    // replacement set later still takes effect.
    flowHooks.goToLogin = [] {
        if (hooks().goToLogin)
            hooks().goToLogin();
        else if (Navigator *navigator = Navigator::current())
            navigator->showLogin();
    };
    flowHooks.tunnelBrokenText = [self]() -> std::optional<QString> {
        if (!self) return std::nullopt;
        return tr_(QStringLiteral("veldra.dashboard.tunnel_broken"));
    };
    // The flows' constructor already starts loading and may emit changed() before anything is
    // connected. The render() that closes this constructor picks up whatever state those early
    // signals announced.
    m_flows = new QueltaDashboardFlows(std::move(flowHooks), this);
    buildUi();
    // Connected only after buildUi(), because render() uses the frame and its parts without null
    // checks.
    connect(m_flows, &QueltaDashboardFlows::changed, this, &QueltaDashboard::render);
    connect(m_flows, &QueltaDashboardFlows::scrollToTop, this, [this] {
        m_frame->scrollToTop();
        // Once more after the new section's layout settled.
        QTimer::singleShot(0, this, [this] { m_frame->scrollToTop(); });
    });
    connect(&AppLifecycle::instance(), &AppLifecycle::resumed, this, [this] { m_flows->onResumed(); });
    // After the first frame: the automatic reconnection of the last client.
    QTimer::singleShot(0, this, [this] { m_flows->afterFirstFrame(); });
    render();
}

QueltaDashboard::~QueltaDashboard() {
    // From here on render() returns at once and updateShown() treats the dashboard as hidden.
    m_closed = true;
}

void QueltaDashboard::buildUi() {
    m_pages = new QStackedLayout(this);
    m_pages->setContentsMargins(0, 0, 0, 0);
    // The order of the two addWidget calls matters: render() selects by number, 0 for this loader
    // and 1 for the frame.
    m_pages->addWidget(new BrandedLoader(true, this)); // until the television check answers

    DashboardFrame::Look look;
    look.name = QStringLiteral("quelta");
    look.sidebarWidth = 56;
    look.noticeMargin = 12;
    // The sections sit 12 px inside the scrolling content.
    look.sectionPadding = 12;
    m_frame = new DashboardFrame(sidebarSections(), look, this);
    // Home is the one section made up front, since render() updates it on each pass, whichever
    // section is showing. The others wait for ensureSection().
    m_home = new QueltaHomeSection(m_frame->sectionHost());
    m_frame->addSection(m_home);
    m_pages->addWidget(m_frame);

    connect(m_frame, &DashboardFrame::logoutPressed, this, [this] { m_flows->launch(m_flows->_logout()); });
    connect(m_frame, &DashboardFrame::menuPressed, this, [this] {
        if (hooks().openTopMenu)
            hooks().openTopMenu(topBar()->menuButton());
        else
            launch(openTopMenu(this));
    });
    connect(m_frame, &DashboardFrame::sectionSelected, this,
            [this](int i) { m_flows->_onSelect(static_cast<QueltaSection>(i)); });
    // A retry is a visible load, so a second failure sets the error again, which a silent refresh
    // would not do.
    connect(m_home, &QueltaHomeSection::retryPressed, this, [this] { m_flows->launch(m_flows->_loadAll()); });
    connect(m_home, &QueltaHomeSection::closeErrorPressed, this, [this] { m_flows->clearHomeError(); });
    connect(covers(), &DashboardCovers::retryPressed, this,
            [this] { m_flows->launch(m_flows->_retryInternet()); });
    connect(covers(), &DashboardCovers::disconnectPressed, this,
            [this] { m_flows->launch(m_flows->_disconnectVpn()); });
    connect(protectionNotice(), &ProtectionBlockNotice::reconnectPressed, this,
            [this] { m_flows->launch(m_flows->_protectionReconnect()); });
    connect(protectionNotice(), &ProtectionBlockNotice::turnOffPressed, this,
            [this] { m_flows->launch(m_flows->_turnProtectionOff()); });
}

QWidget *QueltaDashboard::currentSection() const {
    return m_frame->currentSection();
}

DashboardTopBar *QueltaDashboard::topBar() const {
    return m_frame->topBar();
}

DashboardSidebar *QueltaDashboard::sidebar() const {
    return m_frame->sidebar();
}

DashboardCovers *QueltaDashboard::covers() const {
    return m_frame->covers();
}

ProtectionBlockNotice *QueltaDashboard::protectionNotice() const {
    return m_frame->protectionNotice();
}

QScrollArea *QueltaDashboard::scrollArea() const {
    return m_frame->scrollArea();
}

void QueltaDashboard::ensureSection() {
    // Sections are made when first shown and kept, so their state survives
    // switching back and forth (their timers stop while they are hidden).
    QWidget *content = m_frame->sectionHost();
    switch (m_flows->_section) {
    case QueltaSection::VPNclients:
        if (!m_clients) {
            m_clients = new QueltaClientsSection(
                deviceId,
                [self = QPointer<QueltaDashboard>(this)] {
                    // The section holds this callback for as long as it lives, so it goes through
                    // a guarded pointer rather than a bare this.
                    if (self) self->sidebar()->buttonAt(int(QueltaSection::VPNclients))->setFocus();
                },
                content);
            m_frame->addSection(m_clients);
        }
        break;
    case QueltaSection::userData:
        if (!m_userData) {
            QPointer<QueltaDashboardFlows> flows(m_flows);
            m_userData = new UserDataSection(
                QStringLiteral("Quelta"),
                [flows] {
                    // The load may finish when the flows are already gone; the guarded pointer
                    // then drops the report.
                    if (flows) flows->onUserDataLoaded();
                },
                true, content);
            m_frame->addSection(m_userData);
        }
        break;
    case QueltaSection::settings:
        if (!m_settings) {
            m_settings = new QueltaSettingsSection(content);
            m_frame->addSection(m_settings);
        }
        break;
    case QueltaSection::home:
        break;
    }
}

void QueltaDashboard::updateShown() {
    const bool visible = isVisible() && !m_closed;
    m_flows->setShown(visible);
    // The clients section's timers need both conditions: with the dashboard visible but home
    // selected, it is told false and stops them.
    if (m_clients) m_clients->setShown(visible && m_flows->_section == QueltaSection::VPNclients);
}

void QueltaDashboard::render() {
    if (m_closed) return;
    const QueltaDashboardFlows &s = *m_flows;
    // Only the presence of an answer counts, not its value: an empty _isTv keeps the loader, and
    // either true or false shows the frame.
    m_pages->setCurrentIndex(s._isTv.has_value() ? 1 : 0);
    topBar()->render(tr_(QStringLiteral("quelta.dashboard.top.brand")),
                     tr_(QStringLiteral("quelta.dashboard.top.live")), s._loggingOut);
    m_frame->setCurrent(int(s._section));
    // Must come before the choice below, since a section's pointer is null until its first visit.
    ensureSection();
    QWidget *shown = m_home;
    if (s._section == QueltaSection::VPNclients)
        shown = m_clients;
    else if (s._section == QueltaSection::userData)
        shown = m_userData;
    else if (s._section == QueltaSection::settings)
        shown = m_settings;
    m_frame->showSection(shown);
    m_home->render(s);
    covers()->render(s.showSectionLoader(), s.showNoInternetOverlay(), s._retryingInternet,
                     s._tunnelConnected, s._disconnecting);
    // _disconnecting is shared with the no-internet overlay, so both progress flags are masked
    // with _blocking; an overlay disconnect without the kill switch does not mark the notice as
    // busy.
    protectionNotice()->render(s._blocking, s._blocking && s._protectionReconnecting,
                               s._blocking && s._disconnecting);
    // Runs after ensureSection(), so a clients section made in this same pass gets its timers
    // started at once.
    updateShown();
    emit rendered();
}

void QueltaDashboard::showEvent(QShowEvent *e) {
    QWidget::showEvent(e);
    updateShown();
}

void QueltaDashboard::hideEvent(QHideEvent *e) {
    QWidget::hideEvent(e);
    updateShown();
}

void QueltaDashboard::changeEvent(QEvent *e) {
    // The texts are looked up again on each render, so a redraw is enough to switch the top bar's
    // language.
    if (e->type() == QEvent::LanguageChange) render();
    QWidget::changeEvent(e);
}

void QueltaDashboard::keyPressEvent(QKeyEvent *e) {
    // F5 reloads the home data, whatever the section (the desktop's pull-to-refresh).
    if (e->key() == Qt::Key_F5) {
        // Holding the key down is harmless: _loadAll() returns at once while a visible load is
        // running.
        m_flows->launch(m_flows->_loadAll());
        return;
    }
    QWidget::keyPressEvent(e);
}

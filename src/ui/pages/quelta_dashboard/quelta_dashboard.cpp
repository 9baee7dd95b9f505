#include "pages/quelta_dashboard/quelta_dashboard.h"

#include "core/async.h"
#include "i18n/i18n.h"
#include "pages/login_page.h"
#include "pages/quelta/quelta_clients_section.h"
#include "pages/quelta/quelta_settings_section.h"
#include "pages/quelta/quelta_ui.h"
#include "pages/quelta_dashboard/quelta_dashboard_flows.h"
#include "pages/quelta_dashboard/quelta_home_section.h"
#include "pages/veldra_dashboard/veldra_covers.h"
#include "pages/veldra_dashboard/veldra_sidebar.h"
#include "pages/veldra_dashboard/veldra_top_bar.h"
#include "subpage/user_data_section.h"
#include "support/app_log_service.h"
#include "top_menu.h"
#include "utils/i18n_bind.h"
#include "utils/theme.h"
#include "widgets/app_lifecycle.h"
#include "widgets/branded_loader.h"
#include "widgets/protection_block_notice.h"
#include "widgets/screen_stack.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// The sidebar's entries, in the order of QueltaSection.
QList<VeldraSidebar::Entry> sidebarEntries() {
    return {{VeldraUi::home, QStringLiteral("quelta.dashboard.sidebar.home")},
            {VeldraUi::server, QStringLiteral("quelta.dashboard.sidebar.vpn_clients")},
            {VeldraUi::person, QStringLiteral("veldra.dashboard.sidebar.user_data")},
            {VeldraUi::settings, QStringLiteral("veldra.dashboard.sidebar.settings")}};
}
} // namespace

QueltaDashboard::Hooks &QueltaDashboard::hooks() {
    static Hooks h;
    return h;
}

QueltaDashboard::QueltaDashboard(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("QueltaDashboard"));
    QPointer<QueltaDashboard> self(this);
    QueltaDashboardFlows::Hooks flowHooks;
    flowHooks.goToLogin = [] {
        if (hooks().goToLogin)
            hooks().goToLogin();
        else
            ScreenStack::root()->replaceAll(new LoginPage);
    };
    flowHooks.tunnelBrokenText = [self]() -> std::optional<QString> {
        if (!self) return std::nullopt;
        return tr_(QStringLiteral("veldra.dashboard.tunnel_broken"));
    };
    m_flows = new QueltaDashboardFlows(std::move(flowHooks), this);
    buildUi();
    connect(m_flows, &QueltaDashboardFlows::changed, this, &QueltaDashboard::render);
    connect(m_flows, &QueltaDashboardFlows::scrollToTop, this, [this] {
        m_scroll->verticalScrollBar()->setValue(0);
        // Once more after the new section's layout settled.
        QTimer::singleShot(0, this, [this] { m_scroll->verticalScrollBar()->setValue(0); });
    });
    connect(&AppLifecycle::instance(), &AppLifecycle::resumed, this, [this] { m_flows->onResumed(); });
    // After the first frame: the automatic reconnection of the last client.
    QTimer::singleShot(0, this, [this] { m_flows->afterFirstFrame(); });
    render();
}

QueltaDashboard::~QueltaDashboard() {
    m_closed = true;
}

void QueltaDashboard::buildUi() {
    m_pages = new QStackedLayout(this);
    m_pages->setContentsMargins(0, 0, 0, 0);
    m_pages->addWidget(new BrandedLoader(true, this)); // until the television check answers

    m_frame = new QWidget(this);
    m_frame->setObjectName(QStringLiteral("queltaFrame"));
    m_frame->setAttribute(Qt::WA_StyledBackground);
    m_frame->setStyleSheet(
        QStringLiteral("#queltaFrame { background: %1; }").arg(Theme::css(Theme::pageGrey)));
    auto *col = new QVBoxLayout(m_frame);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    m_topBar = new VeldraTopBar(m_frame);
    col->addWidget(m_topBar);
    // Above every section: the kill switch holds with no tunnel.
    m_notice = new ProtectionBlockNotice(m_frame);
    auto *noticeRow = new QHBoxLayout();
    noticeRow->setContentsMargins(12, 12, 12, 0);
    noticeRow->addWidget(m_notice);
    col->addLayout(noticeRow);
    auto *row = new QHBoxLayout();
    row->setSpacing(0);
    m_sidebar = new VeldraSidebar(sidebarEntries(), 56, m_frame);
    row->addWidget(m_sidebar);
    m_scroll = new QScrollArea(m_frame);
    // The focus rests here when the screen opens (no control lights up
    // before the user goes for one); a reader announces it by this name.
    I18nBind::accessibleName(m_scroll, QStringLiteral("a11y.section_content"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget(m_scroll);
    content->setObjectName(QStringLiteral("queltaContent"));
    content->setStyleSheet(
        QStringLiteral("#queltaContent { background: %1; }").arg(Theme::css(Theme::pageGrey)));
    // The sections sit 12 px inside the scrolling content.
    auto *padding = new QVBoxLayout(content);
    padding->setContentsMargins(12, 12, 12, 12);
    m_sections = new QStackedLayout();
    padding->addLayout(m_sections);
    m_home = new QueltaHomeSection(content);
    m_sections->addWidget(m_home);
    m_scroll->setWidget(content);
    row->addWidget(m_scroll, 1);
    col->addLayout(row, 1);
    m_pages->addWidget(m_frame);
    m_covers = new VeldraCovers(m_frame);

    connect(m_topBar, &VeldraTopBar::logoutPressed, this, [this] { m_flows->start(m_flows->_logout()); });
    connect(m_topBar, &VeldraTopBar::menuPressed, this, [this] {
        if (hooks().openTopMenu)
            hooks().openTopMenu(m_topBar->menuButton());
        else
            launch(openTopMenu(this));
    });
    connect(m_sidebar, &VeldraSidebar::selectedIndex, this,
            [this](int i) { m_flows->_onSelect(static_cast<QueltaSection>(i)); });
    connect(m_home, &QueltaHomeSection::retryPressed, this, [this] { m_flows->start(m_flows->_loadAll()); });
    connect(m_home, &QueltaHomeSection::closeErrorPressed, this, [this] { m_flows->clearHomeError(); });
    connect(m_covers, &VeldraCovers::retryPressed, this,
            [this] { m_flows->start(m_flows->_retryInternet()); });
    connect(m_covers, &VeldraCovers::disconnectPressed, this,
            [this] { m_flows->start(m_flows->_disconnectVpn()); });
    connect(m_notice, &ProtectionBlockNotice::reconnectPressed, this,
            [this] { m_flows->start(m_flows->_protectionReconnect()); });
    connect(m_notice, &ProtectionBlockNotice::turnOffPressed, this,
            [this] { m_flows->start(m_flows->_turnProtectionOff()); });
}

QWidget *QueltaDashboard::currentSection() const {
    return m_sections->currentWidget();
}

void QueltaDashboard::ensureSection() {
    // Sections are made when first shown and kept, so their state survives
    // switching back and forth (their timers stop while they are hidden).
    QWidget *content = m_scroll->widget();
    switch (m_flows->_section) {
    case QueltaSection::VPNclients:
        if (!m_clients) {
            m_clients = new QueltaClientsSection(
                deviceId,
                [self = QPointer<QueltaDashboard>(this)] {
                    if (self) self->m_sidebar->buttonAt(int(QueltaSection::VPNclients))->setFocus();
                },
                content);
            m_sections->addWidget(m_clients);
        }
        break;
    case QueltaSection::userData:
        if (!m_userData) {
            QPointer<QueltaDashboardFlows> flows(m_flows);
            m_userData = new UserDataSection(
                QStringLiteral("Quelta"),
                [flows] {
                    if (flows) flows->onUserDataLoaded();
                },
                true, content);
            m_sections->addWidget(m_userData);
        }
        break;
    case QueltaSection::settings:
        if (!m_settings) {
            m_settings = new QueltaSettingsSection(content);
            m_sections->addWidget(m_settings);
        }
        break;
    case QueltaSection::home:
        break;
    }
}

void QueltaDashboard::updateShown() {
    const bool visible = isVisible() && !m_closed;
    m_flows->setShown(visible);
    if (m_clients) m_clients->setShown(visible && m_flows->_section == QueltaSection::VPNclients);
}

void QueltaDashboard::render() {
    if (m_closed) return;
    const QueltaDashboardFlows &s = *m_flows;
    m_pages->setCurrentIndex(s._isTv.has_value() ? 1 : 0);
    m_topBar->render(tr_(QStringLiteral("quelta.dashboard.top.brand")),
                     tr_(QStringLiteral("quelta.dashboard.top.live")), s._loggingOut);
    m_sidebar->renderSelected(int(s._section));
    ensureSection();
    QWidget *shown = m_home;
    if (s._section == QueltaSection::VPNclients)
        shown = m_clients;
    else if (s._section == QueltaSection::userData)
        shown = m_userData;
    else if (s._section == QueltaSection::settings)
        shown = m_settings;
    m_sections->setCurrentWidget(shown);
    m_home->render(s);
    m_covers->render(s.showSectionLoader(), s.showNoInternetOverlay(), s._retryingInternet,
                     s._tunnelConnected, s._disconnecting);
    m_notice->render(s._blocking, s._blocking && s._protectionReconnecting, s._blocking && s._disconnecting);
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
    if (e->type() == QEvent::LanguageChange) render();
    QWidget::changeEvent(e);
}

void QueltaDashboard::keyPressEvent(QKeyEvent *e) {
    // F5 reloads the home data, whatever the section (the desktop's pull-to-refresh).
    if (e->key() == Qt::Key_F5) {
        m_flows->start(m_flows->_loadAll());
        return;
    }
    QWidget::keyPressEvent(e);
}

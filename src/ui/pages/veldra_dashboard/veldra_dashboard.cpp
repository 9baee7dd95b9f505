#include "pages/veldra_dashboard/veldra_dashboard.h"

#include "core/async.h"
#include "pages/veldra_dashboard/veldra_countries_card.h"
#include "pages/veldra_dashboard/veldra_covers.h"
#include "pages/veldra_dashboard/veldra_dashboard_flows.h"
#include "pages/veldra_dashboard/veldra_home_section.h"
#include "pages/veldra_dashboard/veldra_message_box.h"
#include "pages/veldra_dashboard/veldra_sidebar.h"
#include "pages/veldra_dashboard/veldra_status_card.h"
#include "pages/veldra_dashboard/veldra_top_bar.h"
#include "subpage/user_data_section.h"
#include "subpage/veldra_settings_section.h"
#include "top_menu.h"
#include "utils/i18n_bind.h"
#include "utils/theme.h"
#include "widgets/app_lifecycle.h"
#include "widgets/protection_block_notice.h"
#include "widgets/toast.h"
#include "widgets/upgrade_plan_dialog.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

VeldraDashboard::Hooks &VeldraDashboard::hooks() {
    static Hooks h;
    return h;
}

VeldraDashboard::VeldraDashboard(QWidget *parent) : QWidget(parent), m_flows(new VeldraDashboardFlows(this)) {
    m_flows->upgradeDialog = [self = QPointer<VeldraDashboard>(this)](QString name) -> QCoro::Task<void> {
        if (self) co_await self->showUpgrade(name);
    };
    connect(m_flows, &VeldraDashboardFlows::changed, this, &VeldraDashboard::render);
    connect(m_flows, &VeldraDashboardFlows::toast, this, &VeldraDashboard::showToast);
    connect(m_flows, &VeldraDashboardFlows::scrollToTop, this,
            [this] { m_scroll->verticalScrollBar()->setValue(0); });

    // The application's life cycle reaches the flows through the view.
    m_flows->_appResumed = AppLifecycle::instance().inForeground();
    connect(&AppLifecycle::instance(), &AppLifecycle::resumed, m_flows,
            [this] { m_flows->onLifecycleChanged(true); });
    connect(&AppLifecycle::instance(), &AppLifecycle::paused, m_flows,
            [this] { m_flows->onLifecycleChanged(false); });

    buildUi();
    m_flows->startUp();
}

VeldraDashboard::~VeldraDashboard() = default;

void VeldraDashboard::showEvent(QShowEvent *e) {
    m_flows->setVisible(true);
    QWidget::showEvent(e);
}

void VeldraDashboard::hideEvent(QHideEvent *e) {
    m_flows->setVisible(false);
    QWidget::hideEvent(e);
}

void VeldraDashboard::showToast(const QString &text) {
    if (hooks().toast)
        hooks().toast(text);
    else
        Toast::show(this, text);
}

QCoro::Task<void> VeldraDashboard::showUpgrade(QString countryName) {
    if (hooks().upgradeDialog)
        co_await hooks().upgradeDialog(countryName);
    else
        co_await showUpgradePlanDialog(this, countryName);
}

void VeldraDashboard::showTopMenu() {
    if (hooks().openTopMenu)
        hooks().openTopMenu(m_topBar->menuButton());
    else
        m_flows->run(openTopMenu(this));
}

QWidget *VeldraDashboard::makeUserDataSection() {
    auto *section = new UserDataSection(
        QStringLiteral("Veldra"),
        [flows = QPointer<VeldraDashboardFlows>(m_flows)] {
            if (flows) flows->onUserDataLoaded();
        },
        true, m_scroll->widget());
    // The same frame as the home and settings sections.
    section->setContentsMargins(20, 20, 20, 20);
    return section;
}

// --- the frame -------------------------------------------------------------------

void VeldraDashboard::buildUi() {
    auto *frameLayout = new QVBoxLayout(this);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    auto *frame = new QWidget(this);
    frame->setObjectName(QStringLiteral("veldraFrame"));
    frame->setAttribute(Qt::WA_StyledBackground);
    frame->setStyleSheet(QStringLiteral("#veldraFrame { background: %1; }").arg(Theme::css(Theme::pageGrey)));
    frameLayout->addWidget(frame);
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
    auto *content = new QWidget(m_scroll);
    content->setObjectName(QStringLiteral("veldraContent"));
    content->setStyleSheet(
        QStringLiteral("#veldraContent { background: %1; }").arg(Theme::css(Theme::pageGrey)));
    m_sections = new QStackedLayout(content);
    m_home = new VeldraHomeSection(content);
    m_sections->addWidget(m_home);
    m_scroll->setWidget(content);
    row->addWidget(m_scroll, 1);
    col->addLayout(row, 1);
    m_covers = new VeldraCovers(frame);

    // Controls → the flows.
    VeldraDashboardFlows *f = m_flows;
    connect(m_topBar, &VeldraTopBar::logoutPressed, f, [f] { f->run(f->_logout()); });
    connect(m_topBar, &VeldraTopBar::menuPressed, this, [this] { showTopMenu(); });
    connect(m_sidebar, &VeldraSidebar::selected, f, [f](VeldraSection s) { f->_onSelect(s); });
    auto *status = m_home->statusCard();
    connect(status, &VeldraStatusCard::mainPressed, f, &VeldraDashboardFlows::mainButtonPressed);
    connect(status, &VeldraStatusCard::refreshPressed, f, &VeldraDashboardFlows::publicIpRefreshPressed);
    auto *message = m_home->messageBox();
    connect(message, &VeldraMessageBox::closePressed, f, &VeldraDashboardFlows::_clearStatusError);
    connect(message, &VeldraMessageBox::actionPressed, f, &VeldraDashboardFlows::statusActionPressed);
    auto *countries = m_home->countriesCard();
    connect(countries, &VeldraCountriesCard::reloadPressed, f,
            [f] { f->run(f->_refreshCountriesInBackground()); });
    connect(countries, &VeldraCountriesCard::countryTapped, f, &VeldraDashboardFlows::countryRowTapped);
    connect(m_covers, &VeldraCovers::retryPressed, f, [f] { f->run(f->_retryInternet()); });
    connect(m_covers, &VeldraCovers::disconnectPressed, f, [f] { f->run(f->_disconnect()); });
    connect(m_notice, &ProtectionBlockNotice::reconnectPressed, f,
            &VeldraDashboardFlows::protectionReconnectPressed);
    connect(m_notice, &ProtectionBlockNotice::turnOffPressed, f,
            &VeldraDashboardFlows::protectionTurnOffPressed);
    render();
}

QWidget *VeldraDashboard::contentWidget() const {
    return m_scroll ? m_scroll->widget() : nullptr;
}

void VeldraDashboard::ensureSection(VeldraSection section) {
    if (section == VeldraSection::userData && !m_userData) {
        m_userData = makeUserDataSection();
        m_sections->addWidget(m_userData);
    } else if (section == VeldraSection::settings && !m_settings) {
        m_settings = new VeldraSettingsSection(m_scroll->widget());
        m_sections->addWidget(m_settings);
    }
}

void VeldraDashboard::render() {
    const VeldraDashboardState &s = *m_flows;
    m_topBar->render(s);
    m_sidebar->render(s);
    // Sections other than home are made when first shown and kept, so their
    // state survives switching back and forth.
    ensureSection(s._section);
    QWidget *shown = m_home;
    if (s._section == VeldraSection::userData)
        shown = m_userData;
    else if (s._section == VeldraSection::settings)
        shown = m_settings;
    m_sections->setCurrentWidget(shown);
    m_home->render(s);
    m_covers->render(s);
    m_notice->render(s._blocking, m_flows->protectionReconnecting(), m_flows->protectionTurningOff());
    // With the internet blocked the frame ignores the pointer, overlay or not.
    const bool frozen = s._internetBlocked && !s._blocking;
    m_topBar->setAttribute(Qt::WA_TransparentForMouseEvents, frozen);
    m_sidebar->setAttribute(Qt::WA_TransparentForMouseEvents, frozen);
    m_scroll->setAttribute(Qt::WA_TransparentForMouseEvents, frozen);
    emit stateChanged();
}

void VeldraDashboard::changeEvent(QEvent *e) {
    if (e->type() == QEvent::LanguageChange) render();
    QWidget::changeEvent(e);
}

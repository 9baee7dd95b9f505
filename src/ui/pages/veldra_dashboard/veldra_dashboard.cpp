/*
 * Ties a VeldraDashboardFlows object to the widgets. Its changed signal runs render, which pushes
 * the state into the top bar, the home section, the covers and the protection notice. User actions
 * go the other way, as signals connected to methods of the flows or as coroutines started through
 * their launch. Toasts, the upgrade dialog and the top menu first look for a replacement in the
 * shared hooks. The widgets are built and rendered once before the flows start; the other sections
 * are made when first needed.
 */
#include "pages/veldra_dashboard/veldra_dashboard.h"

#include "account/user_data_section.h"
#include "core/async.h"
#include "dashboard/dashboard_covers.h"
#include "dashboard/dashboard_frame.h"
#include "dashboard/dashboard_top_bar.h"
#include "dashboard/top_menu.h"
#include "i18n/i18n.h"
#include "pages/veldra_dashboard/veldra_countries_card.h"
#include "pages/veldra_dashboard/veldra_dashboard_flows.h"
#include "pages/veldra_dashboard/veldra_home_section.h"
#include "pages/veldra_dashboard/veldra_message_box.h"
#include "pages/veldra_dashboard/veldra_settings_section.h"
#include "pages/veldra_dashboard/veldra_status_card.h"
#include "widgets/app_lifecycle.h"
#include "widgets/protection_block_notice.h"
#include "widgets/toast.h"
#include "widgets/upgrade_plan_dialog.h"

#include <QEvent>
#include <QPointer>
#include <QVBoxLayout>

// One set for the whole process, made on first use and shared by every dashboard. A hook that is
// set replaces the default and stays in force until it is cleared.
VeldraDashboard::Hooks &VeldraDashboard::hooks() {
    static Hooks h;
    return h;
}

// The flows are created as a child object, so Qt deletes them along with the dashboard.
VeldraDashboard::VeldraDashboard(QWidget *parent) : QWidget(parent), m_flows(new VeldraDashboardFlows(this)) {
    // The flows keep this closure, which gives them a dialog without knowing the widget. With the
    // dashboard gone, the guard makes the call finish without showing anything.
    m_flows->upgradeDialog = [self = QPointer<VeldraDashboard>(this)](QString name) -> QCoro::Task<void> {
        if (self) co_await self->showUpgrade(name);
    };
    connect(m_flows, &VeldraDashboardFlows::changed, this, &VeldraDashboard::render);
    connect(m_flows, &VeldraDashboardFlows::toast, this, &VeldraDashboard::showToast);
    connect(m_flows, &VeldraDashboardFlows::scrollToTop, this, [this] { m_frame->scrollToTop(); });

    // The application's life cycle reaches the flows through the view.
    m_flows->_appResumed = AppLifecycle::instance().inForeground();
    // The life-cycle object is a singleton; naming m_flows as the context ends these connections
    // when the flows go. The signals tell of later changes, which is why the present value is read
    // once above.
    connect(&AppLifecycle::instance(), &AppLifecycle::resumed, m_flows,
            [this] { m_flows->onLifecycleChanged(true); });
    connect(&AppLifecycle::instance(), &AppLifecycle::paused, m_flows,
            [this] { m_flows->onLifecycleChanged(false); });

    buildUi();
    // Comes last, when the signals are connected and the widgets exist: render and the scroll
    // handler use m_frame without a null check.
    m_flows->start();
}

VeldraDashboard::~VeldraDashboard() = default;

// Showing and hiding switch the polling and the live statistics of the flows on and off. Qt may
// send repeated show events; setShown drops a repeat.
void VeldraDashboard::showEvent(QShowEvent *e) {
    m_flows->setShown(true);
    QWidget::showEvent(e);
}

void VeldraDashboard::hideEvent(QHideEvent *e) {
    m_flows->setShown(false);
    QWidget::hideEvent(e);
}

void VeldraDashboard::showToast(const QString &text) {
    if (hooks().toast)
        hooks().toast(text);
    else
        Toast::show(this, text);
}

// Takes the name by value, so the coroutine has its own copy for as long as the dialog is open.
QCoro::Task<void> VeldraDashboard::showUpgrade(QString countryName) {
    if (hooks().upgradeDialog)
        co_await hooks().upgradeDialog(countryName);
    else
        co_await showUpgradePlanDialog(this, countryName);
}

// The default menu is a coroutine, so it goes through the flows' launch, which logs an error that
// escapes it.
void VeldraDashboard::showTopMenu() {
    if (hooks().openTopMenu)
        hooks().openTopMenu(m_frame->topBar()->menuButton());
    else
        m_flows->launch(openTopMenu(this));
}

QWidget *VeldraDashboard::makeUserDataSection() {
    auto *section = new UserDataSection(
        QStringLiteral("Veldra"),
        [flows = QPointer<VeldraDashboardFlows>(m_flows)] {
            // Ends the loading cover of the first visit. The guard is there because the section
            // may report after the flows are gone.
            if (flows) flows->onUserDataLoaded();
        },
        true, m_frame->sectionHost());
    // The same frame as the home and settings sections.
    section->setContentsMargins(20, 20, 20, 20);
    return section;
}

// --- the frame -------------------------------------------------------------------

void VeldraDashboard::buildUi() {
    auto *frameLayout = new QVBoxLayout(this);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    DashboardFrame::Look look;
    look.name = QStringLiteral("veldra");
    m_frame = new DashboardFrame(DashboardFrame::accountSections(), look, this);
    frameLayout->addWidget(m_frame);
    m_home = new VeldraHomeSection(m_frame->sectionHost());
    m_frame->addSection(m_home);

    // Controls → the flows.
    VeldraDashboardFlows *f = m_flows;
    // Coroutines go through launch, which starts them and logs a failure; plain methods are
    // connected directly. With f as the context, the connections end with the flows.
    connect(m_frame, &DashboardFrame::logoutPressed, f, [f] { f->launch(f->_logout()); });
    connect(m_frame, &DashboardFrame::menuPressed, this, [this] { showTopMenu(); });
    // The frame's index is cast straight to the enum, and render casts it back for setCurrent, so
    // the order of the frame's sections and the values of VeldraSection must agree.
    connect(m_frame, &DashboardFrame::sectionSelected, f, [f](int i) { f->_onSelect(VeldraSection(i)); });
    auto *status = m_home->statusCard();
    connect(status, &VeldraStatusCard::mainPressed, f, &VeldraDashboardFlows::mainButtonPressed);
    connect(status, &VeldraStatusCard::refreshPressed, f, &VeldraDashboardFlows::publicIpRefreshPressed);
    auto *message = m_home->messageBox();
    connect(message, &VeldraMessageBox::closePressed, f, &VeldraDashboardFlows::_clearStatusError);
    connect(message, &VeldraMessageBox::actionPressed, f, &VeldraDashboardFlows::statusActionPressed);
    auto *countries = m_home->countriesCard();
    connect(countries, &VeldraCountriesCard::reloadPressed, f,
            [f] { f->launch(f->_refreshCountriesInBackground()); });
    connect(countries, &VeldraCountriesCard::countryTapped, f, &VeldraDashboardFlows::countryRowTapped);
    connect(m_frame->covers(), &DashboardCovers::retryPressed, f, [f] { f->launch(f->_retryInternet()); });
    connect(m_frame->covers(), &DashboardCovers::disconnectPressed, f, [f] { f->launch(f->_disconnect()); });
    connect(m_frame->protectionNotice(), &ProtectionBlockNotice::reconnectPressed, f,
            &VeldraDashboardFlows::protectionReconnectPressed);
    connect(m_frame->protectionNotice(), &ProtectionBlockNotice::turnOffPressed, f,
            &VeldraDashboardFlows::protectionTurnOffPressed);
    // A direct first render, so texts and the current section are in place without waiting for a
    // changed signal.
    render();
}

// Null until buildUi has made the frame.
QWidget *VeldraDashboard::contentWidget() const {
    return m_frame ? m_frame->sectionHost() : nullptr;
}

ProtectionBlockNotice *VeldraDashboard::protectionNotice() const {
    return m_frame->protectionNotice();
}

// Makes a section and hands it to the frame on the first call for it; later calls find the pointer
// set and do nothing. Home is not handled here, as buildUi makes it.
void VeldraDashboard::ensureSection(VeldraSection section) {
    if (section == VeldraSection::userData && !m_userData) {
        m_userData = makeUserDataSection();
        m_frame->addSection(m_userData);
    } else if (section == VeldraSection::settings && !m_settings) {
        m_settings = new VeldraSettingsSection(m_frame->sectionHost());
        m_frame->addSection(m_settings);
    }
}

void VeldraDashboard::render() {
    // The flows object is itself the state, so this is a view of the live values and not a copy.
    const VeldraDashboardState &s = *m_flows;
    m_frame->topBar()->render(tr_(QStringLiteral("veldra.dashboard.top.brand")),
                              tr_(QStringLiteral("veldra.dashboard.top.badge")), s._loggingOut);
    m_frame->setCurrent(int(s._section));
    // Sections other than home are made when first shown and kept, so their
    // state survives switching back and forth.
    ensureSection(s._section);
    // Home is the fallback for a section value without a widget of its own here.
    QWidget *shown = m_home;
    if (s._section == VeldraSection::userData)
        shown = m_userData;
    else if (s._section == VeldraSection::settings)
        shown = m_settings;
    m_frame->showSection(shown);
    // Home is rendered even while another section is visible, so it is up to date when the user
    // comes back.
    m_home->render(s);
    // The cover shows while either loading flag is set. The last argument is passed as a
    // translation key, unlike the top bar texts, which are translated here.
    m_frame->covers()->render(s._sectionLoading || s._userDataLoading, s.showNoInternetOverlay(),
                              s._retryingInternet, s._isConnected(), s._disconnectingNow,
                              QStringLiteral("veldra.dashboard.home.btn_disconnect"));
    m_frame->protectionNotice()->render(s._blocking, m_flows->protectionReconnecting(),
                                        m_flows->protectionTurningOff());
    // With the internet blocked the frame ignores the pointer, overlay or not.
    const bool frozen = s._internetBlocked && !s._blocking;
    // With _blocking set the frame stays live, because the protection notice then offers its
    // reconnect and turn-off buttons.
    m_frame->setFrozen(frozen);
    emit stateChanged();
}

void VeldraDashboard::changeEvent(QEvent *e) {
    // The texts are looked up during render, so one more pass brings them into the new language.
    if (e->type() == QEvent::LanguageChange) render();
    QWidget::changeEvent(e);
}

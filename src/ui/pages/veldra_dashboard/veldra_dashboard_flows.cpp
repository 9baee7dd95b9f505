/*
 * Runs the flows behind the dashboard on the state this object inherits: start-up, connecting,
 * sections, life cycle and log-out. A control calls a plain method, which checks the busy flags
 * and launches a coroutine; that changes the state and calls notify, which gathers changes into
 * one changed signal for the view. The object can be destroyed during a wait, so a coroutine that
 * needs members afterwards holds a QPointer and tests it first. The view must be connected before
 * it calls start, which sets up the listeners and the first checks.
 */
#include "pages/veldra_dashboard/veldra_dashboard_flows.h"

#include "account/sign_out.h"
#include "core/async.h"
#include "core/durations.h"
#include "pages/veldra_dashboard/veldra_dashboard_flows_log.h"
#include "platform/connectivity_watcher.h"
#include "platform/platform.h"
#include "support/app_log_service.h"
#include "system/desktop_control.h"
#include "system/network_protection.h"
#include "tray/tray_service.h"
#include "tunnel/status.h"
#include "tunnel/veldra_settings_prefs.h"
#include "tunnel/vpn_transition.h"

#include <QPointer>

// Notes the sign-out generation at creation; sessionOver later compares against it.
VeldraDashboardFlows::VeldraDashboardFlows(QObject *parent)
    : QObject(parent), m_sessionGeneration(SignOut::generation()) {
    m_internetPoll.setSingleShot(true);
    m_sectionTimer.setSingleShot(true);
    m_notifyTimer.setSingleShot(true);
    // A zero interval fires when control is back in the event loop, after the code that changed
    // the state has run to its end or its next wait.
    m_notifyTimer.setInterval(0);
    connect(&m_notifyTimer, &QTimer::timeout, this, &VeldraDashboardFlows::changed);
    connect(&m_internetPoll, &QTimer::timeout, this, [this] { launch(_onInternetPoll()); });
    connect(&m_sectionTimer, &QTimer::timeout, this, [this] {
        _sectionLoading = false;
        notify();
    });
    // Not single-shot, unlike the other three timers: it ticks until it is stopped.
    connect(&m_statsTimer, &QTimer::timeout, this, [this] { launch(_statsTick()); });
}

VeldraDashboardFlows::~VeldraDashboardFlows() {
    // Closing: stop listening and cancel every timer and subscription; flows
    // still waiting see their guard and stop.
    m_transitionSub.cancel();
    m_blockingSub.cancel();
    m_connSub.cancel();
    m_statusSub.cancel();
    m_internetPoll.stop();
    m_sectionTimer.stop();
    m_statsTimer.stop();
    m_notifyTimer.stop();
}

// Starts a flow that nobody waits for. An escaping error ends in the log and not on the screen, so
// a flow that wants to tell the user must call _showStatusError itself. The :: is needed because
// this method hides the free function of the same name.
void VeldraDashboardFlows::launch(QCoro::Task<void> task) {
    ::launch(std::move(task), [](const QString &error) {
        AppLogService::e(kVeldraFlowsTag, QStringLiteral("Flow failed"), error);
    });
}

void VeldraDashboardFlows::notify() {
    // Several calls in one pass share a single timer shot: three state changes in a row lead to
    // one changed signal, and so one redraw.
    if (!m_notifyTimer.isActive()) m_notifyTimer.start();
}

// The generation still tells after inProgress has gone back to false. If this object noted 3 and
// the value is now 4, it belongs to an earlier session and must not connect.
bool VeldraDashboardFlows::sessionOver() const {
    return SignOut::inProgress() || SignOut::generation() != m_sessionGeneration;
}

bool VeldraDashboardFlows::statsMayRun() const {
    return m_shown && !_internetBlocked && _shouldRunLiveStats();
}

// --- start-up ----------------------------------------------------------------

void VeldraDashboardFlows::start() {
    // A second start would register the listeners twice and repeat the first checks.
    if (m_started) return;
    m_started = true;
    QPointer<VeldraDashboardFlows> self(this);
    // This desktop client never runs on a television: the frame shows at once.
    launch(_initWireguard());
    // These flows overlap: each runs to its first wait and the next one begins, so none may count
    // on another having finished.
    launch(_bootstrapVpnState());
    launch(_refreshPublicIp());
    // The pointer is a parameter and not a capture on purpose. A coroutine copies its parameters
    // into its frame, while captures live in the closure, a temporary that is gone once this
    // statement ends.
    launch([](QPointer<VeldraDashboardFlows> d) -> QCoro::Task<void> {
        co_await d->_refreshCountriesInBackground();
        if (d) co_await d->_tryAutoReconnectLastCountry();
    }(self));

    m_transitionSub = VpnTransition::active.listen([this](const bool &) { _onVpnTransitionChanged(); }, this);

    // The kill switch without a tunnel: the notice shows while it holds, and
    // the tray's "connect again" lands here.
    _blocking = VeldraVpnService::blocking();
    m_blockingSub = VeldraVpnService::listenBlocking(
        [this](bool on) {
            _blocking = on;
            notify();
            // A probe that failed because of the block is no verdict.
            if (on) _setInternetBlocked(false);
        },
        this);
    connect(&WindowsTrayService::instance(), &WindowsTrayService::reconnectRequested, this,
            &VeldraDashboardFlows::protectionReconnectPressed);
    // Connect and disconnect from the desktop (D-Bus): the last country, and
    // the user's explicit disconnect.
    DesktopControl::instance().setPlan(
        this, {[this] { desktopConnectPressed(); }, [this] { protectionTurnOffPressed(); }});
    // Joining an untrusted network connects through that same connect.
    NetworkProtection::instance().follow(this);

    // After the first frame.
    QTimer::singleShot(0, this, [this] { launch(_afterFirstFrame()); });

    // Connectivity changes, a repeat of the previous report dropped.
    auto last = std::make_shared<std::optional<QList<NetworkKind>>>();
    // Shared because the listener outlives this method. The optional is empty until the first
    // report, so that one passes even if its list is empty. Reports A, A, B lead to two launches,
    // for the first A and for B.
    m_connSub = Platform::connectivity().changes().listen(
        [this, last](const QList<NetworkKind> &kinds) {
            if (*last && **last == kinds) return;
            *last = kinds;
            launch(_onConnectivityChanged(kinds));
        },
        this);
}

QCoro::Task<void> VeldraDashboardFlows::_afterFirstFrame() {
    QPointer<VeldraDashboardFlows> self(this);
    co_await _guardInternetAtStart();
    if (!self) co_return;
    // From here on setShown may start the poll by itself. Before that it leaves the poll to this
    // flow, so that it does not run ahead of the first check.
    _startGuardDone = true;
    notify();
    _startInternetPoll();
    co_await _syncVpnUiWithRealState(QStringLiteral("first_frame"));
    if (!self) co_return;
    _syncStatsLoop();
}

// Failures of the VPN service are swallowed step by step, so a failed init still leaves a usable
// screen: the status falls back to disconnected and the countries are loaded all the same.
QCoro::Task<void> VeldraDashboardFlows::_initWireguard() {
    QPointer<VeldraDashboardFlows> self(this);
    try {
        co_await VeldraVpnService::init();
    } catch (...) {
    }
    if (!self) co_return;
    TunnelStatus status = TunnelStatus::disconnected;
    try {
        status = co_await VeldraVpnService::status();
    } catch (...) {
    }
    if (!self) co_return;
    // Written before the stream is listened to, so this answer cannot overwrite a newer status
    // event.
    _status = status;
    notify();
    // Cancelling first keeps a repeated run from leaving two listeners.
    m_statusSub.cancel();
    m_statusSub =
        VeldraVpnService::statusStream().listen([this](const TunnelStatus &s) { _onStatusEvent(s); }, this);
    co_await _refreshCountriesInBackground();
    if (!self) co_return;
    try {
        co_await _syncVpnUiWithRealState(QStringLiteral("wg_init_done"));
    } catch (...) {
    }
    if (!self) co_return;
    _syncStatsLoop();
}

QCoro::Task<void> VeldraDashboardFlows::_bootstrapVpnState() {
    QPointer<VeldraDashboardFlows> self(this);
    const auto saved = co_await VpnPrefs::loadSession();
    // Without a saved session the fields stay as they are.
    if (!self || !saved) co_return;
    // Stored in lower case, the form in which the country rows compare codes.
    _country = saved->country.toLower();
    _serverIp = saved->ip;
    _serverPort = saved->port;
    _sessionId = saved->sessionId;
    notify();
}

// --- the controls --------------------------------------------------------------

void VeldraDashboardFlows::mainButtonPressed() {
    // Ignores presses during a change, so a quick second press cannot start a disconnect on top of
    // a connect.
    if (_changingConnection || _disconnectingNow) return;
    launch(_isConnected() ? _disconnect() : _connectRandom());
}

void VeldraDashboardFlows::publicIpRefreshPressed() {
    if (!_publicIpLoading) launch(_refreshPublicIp());
}

void VeldraDashboardFlows::countryRowTapped(const CountryItem &c) {
    if (_connectingCountryCode && _connectingCountryCode->toLower() == c.code.toLower())
        return;                                           // the row being connected
    if (_changingConnection || _disconnectingNow) return; // the other rows are disabled meanwhile
    // Comes after the busy checks, so the upgrade offer does not open in the middle of a connect
    // or disconnect.
    if (!isAvailable(c)) {
        launch(showUpgrade(c.name));
        return;
    }
    launch(_onCountryTap(c));
}

void VeldraDashboardFlows::statusActionPressed() {
    // Runs a copy, because the action may itself call _clearStatusError, which empties
    // _statusAction and would destroy the function while it runs.
    if (auto action = _statusAction) action();
}

// The request can come from the tray as well as from the notice, so the session is checked too: a
// click after log-out must not connect. The last attempted country is tried again if it is still
// available, else a random one is chosen.
void VeldraDashboardFlows::protectionReconnectPressed() {
    if (_changingConnection || _disconnectingNow || sessionOver()) return;
    _clearStatusError();
    if (m_lastAttempt && isAvailable(*m_lastAttempt))
        launch(_onCountryTap(*m_lastAttempt));
    else
        launch(_connectRandom());
}

void VeldraDashboardFlows::desktopConnectPressed() {
    // Callers on the desktop side have no button that is disabled meanwhile, so each state that
    // rules out a connect is tested here, including an existing connection.
    if (_isConnected() || _changingConnection || _disconnectingNow || _connectingCountryCode || sessionOver())
        return;
    launch(_connectLastCountry());
}

QCoro::Task<void> VeldraDashboardFlows::_connectLastCountry() {
    QPointer<VeldraDashboardFlows> self(this);
    const auto last = co_await VeldraSettingsPrefs::getLastConnectedCountry();
    if (!self) co_return;
    // Looks for the remembered code in the loaded list, ignoring case. If the list is still empty,
    // or the country is gone or locked, the loop finds nothing and the random connect below takes
    // over.
    if (last)
        for (const CountryItem &c : _countries)
            if (c.code.toLower() == last->toLower() && isAvailable(c)) {
                co_await _onCountryTap(c);
                // The loop must not go on after the wait, during which _countries may have been
                // replaced or this object destroyed.
                co_return;
            }
    co_await _connectRandom();
}

// Serves the notice and the desktop's disconnect. Unlike the main button it does not look at
// _isConnected, since the kill switch can hold without a tunnel.
void VeldraDashboardFlows::protectionTurnOffPressed() {
    if (_changingConnection || _disconnectingNow) return;
    AppLogService::i(kVeldraFlowsTag,
                     QStringLiteral("Protection turned off by the user (explicit disconnect)"));
    launch(_disconnect());
}

QCoro::Task<void> VeldraDashboardFlows::showUpgrade(QString countryName) {
    if (upgradeDialog) co_await upgradeDialog(countryName);
}

// --- sections, life cycle, log-out ----------------------------------------------

void VeldraDashboardFlows::_onSelect(VeldraSection section) {
    // Leaves the state untouched. Otherwise the frame would mark this section as current while
    // render fell back to the home widget.
    if (section == VeldraSection::diagnosticLogs) return;
    const VeldraSection previous = _section;
    const bool isChanged = section != _section;
    emit scrollToTop();
    _section = section;
    if (isChanged) {
        _sectionLoading = true;
        // The user-data section is made on the first visit and kept: only
        // that first visit waits for it to report that it has loaded.
        _userDataLoading = section == VeldraSection::userData && !m_userDataLoaded;
        // Starting a running timer restarts it, so quick switching keeps the cover until the last
        // choice has had its full time. On a first visit to the user data the cover also waits for
        // _userDataLoading, whichever of the two ends later.
        m_sectionTimer.start(Durations::get().sectionLoader);
    }
    notify();
    // Once more after the next frame, when the new section has its size.
    QTimer::singleShot(0, this, [this] { emit scrollToTop(); });
    _syncStatsLoop();
    // Only a real return to home refreshes the list; selecting home again while on it does not.
    if (section == VeldraSection::home && previous != VeldraSection::home)
        launch(_refreshCountriesInBackground());
}

void VeldraDashboardFlows::onUserDataLoaded() {
    // Remembered so that later visits to the section do not wait for a report again.
    m_userDataLoaded = true;
    _userDataLoading = false;
    notify();
}

void VeldraDashboardFlows::onLifecycleChanged(bool resumed) {
    _appResumed = resumed;
    notify();
    if (!resumed) {
        _syncStatsLoop(); // stops the statistics, keeping their values
        return;
    }
    // The order matters: the internet check comes first, then the real tunnel state, then the
    // statistics, which depend on the result of that check. The country list comes last, and only
    // if home is showing with no VPN transition or internet block.
    launch([](QPointer<VeldraDashboardFlows> d) -> QCoro::Task<void> {
        co_await d->_guardInternetAtStart();
        if (!d) co_return;
        co_await d->_syncVpnUiWithRealState(QStringLiteral("resume"));
        if (!d) co_return;
        d->_syncStatsLoop();
        if (d->_section == VeldraSection::home && !d->_isTransitioningVpn() && !d->_internetBlocked)
            co_await d->_refreshCountriesInBackground();
    }(QPointer<VeldraDashboardFlows>(this)));
}

void VeldraDashboardFlows::setShown(bool shown) {
    // A repeated value must not stop or restart anything.
    if (shown == m_shown) return;
    m_shown = shown;
    if (!shown) {
        m_internetPoll.stop();
        _syncStatsLoop();
        return;
    }
    // Before the first check has finished, _afterFirstFrame starts the poll, so nothing is started
    // here. A poll already waiting keeps its time.
    if (_startGuardDone && !m_internetPoll.isActive()) _startInternetPoll();
    _syncStatsLoop();
}

QCoro::Task<void> VeldraDashboardFlows::_logout() {
    QPointer<VeldraDashboardFlows> self(this);
    // A second press during the log-out ends here.
    if (_loggingOut) co_return;
    _loggingOut = true;
    notify();
    _stopStatsLoop(true);
    // The shared log-out: a connect under way stops first, then the tunnel
    // goes down and the saved session and the tokens go.
    co_await SignOut::runThenLogin();
    // The object may have been destroyed during the log-out. If it is still there, the flag must
    // be cleared, or the check at the top would turn away every later log-out.
    if (!self) co_return;
    _loggingOut = false;
    notify();
}

void VeldraDashboardFlows::_showStatusError(const QString &message, std::optional<QString> actionLabel,
                                            std::function<void()> onAction) {
    // Text, label and action are replaced together, so the button of an earlier error cannot stay
    // beside a new message. An error without an action clears the old one.
    _statusError = message;
    _statusActionLabel = std::move(actionLabel);
    _statusAction = std::move(onAction);
    notify();
}

void VeldraDashboardFlows::_clearStatusError() {
    _statusError.reset();
    _statusActionLabel.reset();
    _statusAction = nullptr;
    notify();
}

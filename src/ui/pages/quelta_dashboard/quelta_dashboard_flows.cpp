/*
 * Runs the dashboard's work and keeps the state the view draws. Each flow is a coroutine that
 * changes fields inherited from QueltaDashboardState and emits changed(), while timers,
 * subscriptions and the view start further flows through launch(). The constructor begins with
 * _start(), which loads the home data, reads the tunnel's state and then subscribes to later
 * changes. A wait can outlast this object, so flows hold a QPointer and test it before touching
 * members again. Flags such as _disconnecting and _loggingOut turn away repeated requests.
 */
#include "pages/quelta_dashboard/quelta_dashboard_flows.h"

#include "account/auth_service.h"
#include "connectivity/utilities.h"
#include "core/async.h"
#include "core/durations.h"
#include "core/errors.h"
#include "i18n/i18n.h"
#include "platform/platform.h"
#include "quelta/app_group_bridge.h"
#include "quelta/quelta_conn.h"
#include "quelta/quelta_service.h"
#include "support/app_log_service.h"
#include "system/desktop_control.h"
#include "tray/tray_service.h"
#include "tunnel/veldra_settings_prefs.h"
#include "tunnel/veldra_vpn_service.h"
#include "tunnel/vpn_transition.h"

#include <QPointer>

namespace {
const QString kDashboardFlowsTag = QStringLiteral("Quelta");

// The television check: this client never runs on a television.
QCoro::Task<bool> isTelevision() {
    co_return false;
}

} // namespace

QueltaDashboardFlows::QueltaDashboardFlows(Hooks hooks, QObject *parent)
    : QObject(parent), m_hooks(std::move(hooks)), m_auto(std::make_shared<QueltaAutoReconnect>()) {
    // One shot per section choice: _onSelect() starts it and its end lowers _switching.
    m_sectionTimer.setSingleShot(true);
    connect(&m_sectionTimer, &QTimer::timeout, this, [this] {
        _switching = false;
        emit changed();
    });
    // Only wired here; setShown() starts and stops it. The load is silent, so a periodic refresh
    // shows neither a loader nor a new error.
    connect(&m_refresh, &QTimer::timeout, this, [this] { launch(_loadAll(true)); });
    // The kill switch without a tunnel: the notice shows while it holds; the
    // tray's "connect again" lands here.
    _blocking = VeldraVpnService::blocking();
    // The value read just above covers a hold that began before this screen existed; the
    // subscription covers the changes after it.
    m_blockingSub = VeldraVpnService::listenBlocking(
        [this](bool on) {
            _blocking = on;
            emit changed();
        },
        this);
    connect(&WindowsTrayService::instance(), &WindowsTrayService::reconnectRequested, this,
            [this] { launch(_protectionReconnect()); });
    // Connect and disconnect from the desktop (D-Bus): the chosen client, and
    // the user's explicit disconnect.
    DesktopControl::instance().setPlan(
        this, {[this] { launch(_protectionReconnect()); }, [this] { launch(_turnProtectionOff()); }});
    launch(_start());
}

QueltaDashboardFlows::~QueltaDashboardFlows() {
    // A QPointer clears only in the QObject base destructor, which runs after this body. The flag
    // lets the auto-reconnect's on-screen check turn false before that.
    m_closed = true;
    m_refresh.stop();
    m_sectionTimer.stop();
    m_statusSub.cancel();
    m_connSub.cancel();
    m_transitionSub.cancel();
    m_blockingSub.cancel();
}

// Nobody awaits a launched flow, so an exception that escapes it ends up in the log here.
void QueltaDashboardFlows::launch(QCoro::Task<void> task) {
    ::launch(std::move(task), [](const QString &error) {
        AppLogService::e(kDashboardFlowsTag, QStringLiteral("Dashboard flow failed"), error);
    });
}

void QueltaDashboardFlows::setShown(bool shown) {
    // The view calls this on each redraw. Without the equality test every redraw would restart the
    // countdown, and frequent changes could keep the refresh from ever firing.
    if (m_closed || shown == m_shown) return;
    m_shown = shown;
    if (shown)
        m_refresh.start(Durations::get().queltaHomeRefresh);
    else
        m_refresh.stop();
}

// --- start-up ----------------------------------------------------------------------

QCoro::Task<void> QueltaDashboardFlows::_start() {
    QPointer<QueltaDashboardFlows> self(this);
    _transitionActive = VpnTransition::active.value();
    // A visible load, then the television check (the loader stays until it answers).
    launch(_loadAll());
    const bool tv = co_await isTelevision();
    if (!self) co_return;
    _isTv = tv;
    emit changed();

    // A failure here is not fatal: _tunnelConnected keeps its value and the subscriptions below
    // are still made, so the next status report corrects it.
    try {
        co_await VeldraVpnService::init();
        const bool up = co_await VeldraVpnService::isConnected();
        if (!self) co_return;
        _tunnelConnected = up;
        emit changed();
    } catch (...) {
    }
    if (!self) co_return;
    m_statusSub = VeldraVpnService::statusStream().listen(
        [this](const TunnelStatus &s) {
            _tunnelConnected = s == TunnelStatus::connected;
            emit changed();
        },
        this);
    // Connectivity changes, a repeat of the previous report dropped.
    auto last = std::make_shared<std::optional<QList<NetworkKind>>>();
    m_connSub = Platform::connectivity().changes().listen(
        [this, last](const QList<NetworkKind> &kinds) {
            // The list is remembered even when the next line skips it. A repeat after the tunnel
            // change is therefore dropped too, and the check that _onVpnTransitionChanged()
            // launches covers that case. Reports of A, A, B are handled as A, B.
            if (*last && **last == kinds) return;
            *last = kinds;
            if (VpnTransition::active.value()) return; // judged when the change ends
            launch(_onConnectivityChanged(kinds));
        },
        this);
    m_transitionSub = VpnTransition::active.listen([this](const bool &) { _onVpnTransitionChanged(); }, this);
    // Gives the first verdict, since the connectivity subscription above reports changes.
    co_await _checkInternet();
}

void QueltaDashboardFlows::afterFirstFrame() {
    launch(_autoReconnect());
}

void QueltaDashboardFlows::onResumed() {
    launch(_autoReconnect());
    launch(_checkInternet());
}

// --- home data ------------------------------------------------------------------------

QCoro::Task<void> QueltaDashboardFlows::_loadAll(bool silent) {
    QPointer<QueltaDashboardFlows> self(this);
    // Visible loads never overlap; silent refreshes may.
    if (_homeLoading) co_return;
    // Only a visible load raises the flag. While it is up, further calls of either kind return at
    // the top, so a refresh tick during a visible load is skipped.
    if (!silent) {
        _homeLoading = true;
        emit changed();
    }
    // Results and failure stay in locals until the self check. If the status arrives but the users
    // fail, neither member changes, so the two stay a pair from one load.
    std::exception_ptr failure;
    QueltaSystemStatus status;
    QList<QueltaConnectedUser> users;
    try {
        status = co_await QueltaService::fetchSystemStatus();
        users = co_await QueltaService::fetchConnectedUsers();
        // Inside the try as well, so a failure to store the address counts as a failed load.
        if (status.localIp && !status.localIp->isEmpty())
            co_await AppGroupBridge::setString(QStringLiteral("wd_local_ip"), *status.localIp);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
        AppLogService::e(kDashboardFlowsTag, QStringLiteral("Dashboard load failed"), errorText(failure));
        // A silent failure keeps the previous data and the previous error.
        if (!silent) _homeError = tr_(QStringLiteral("quelta.dashboard.home.error_load"));
    } else {
        // A silent success also clears an error left by an earlier visible load, although a silent
        // failure would not have set one.
        _systemStatus = status;
        _connectedUsers = users;
        _homeError.reset();
    }
    if (!silent) _homeLoading = false;
    emit changed();
}

void QueltaDashboardFlows::clearHomeError() {
    _homeError.reset();
    emit changed();
}

// --- sections ----------------------------------------------------------------------------

void QueltaDashboardFlows::_onSelect(QueltaSection section) {
    // Choosing the section already shown skips the loader and only redraws and scrolls to the top.
    if (section != _section) {
        _section = section;
        _switching = true;
        // Leaving the user data section clears its wait; entering sets it.
        _userDataLoading = section == QueltaSection::userData;
        // The loader's time counts from the latest choice: a second tap 100 ms after the first
        // gets the full duration again, not what was left.
        m_sectionTimer.stop();
        m_sectionTimer.start(Durations::get().sectionLoader);
    }
    emit changed();
    emit scrollToTop();
}

void QueltaDashboardFlows::onUserDataLoaded() {
    // Ends only the data wait; _switching is lowered by the section timer, whichever comes first.
    _userDataLoading = false;
    emit changed();
}

// --- internet -------------------------------------------------------------------------------

QCoro::Task<void> QueltaDashboardFlows::_checkInternet() {
    QPointer<QueltaDashboardFlows> self(this);
    try {
        const bool online = co_await hasInternetConnection();
        if (!self) co_return;
        _noInternet = !online;
    } catch (...) {
        // A check that throws proves nothing either way, so the previous _noInternet stays. The
        // state is still marked as known below.
        if (!self) co_return;
    }
    _internetKnown = true;
    emit changed();
}

QCoro::Task<void> QueltaDashboardFlows::_onConnectivityChanged(QList<NetworkKind> kinds) {
    QPointer<QueltaDashboardFlows> self(this);
    // Without a usable network no probe is needed. With one, the network may still lack internet
    // access, so the verdict is left to _checkInternet().
    if (isNoUsableNetwork(kinds)) {
        _noInternet = true;
        _internetKnown = true;
        emit changed();
        co_return;
    }
    co_await _checkInternet();
}

void QueltaDashboardFlows::_onVpnTransitionChanged() {
    _transitionActive = VpnTransition::active.value();
    emit changed();
    // While a tunnel change runs the overlay stays hidden; its end decides again.
    if (!_transitionActive) launch(_checkInternet());
}

QCoro::Task<void> QueltaDashboardFlows::_retryInternet() {
    QPointer<QueltaDashboardFlows> self(this);
    if (_retryingInternet) co_return;
    _retryingInternet = true;
    emit changed();
    try {
        const bool online = co_await hasInternetConnection();
        if (!self) co_return;
        // Set only when the check answers; if it throws, the previous verdict stays and only the
        // retry's progress ends.
        _noInternet = !online;
    } catch (const std::exception &e) {
        AppLogService::w(kDashboardFlowsTag, QStringLiteral("retryInternet failed: ") + errorText(e));
    }
    if (!self) co_return;
    _retryingInternet = false;
    emit changed();
}

// --- the overlay's disconnect -------------------------------------------------------------------

QCoro::Task<void> QueltaDashboardFlows::_disconnectVpn() {
    QPointer<QueltaDashboardFlows> self(this);
    // The flag is shared with _turnProtectionOff(), so neither disconnect starts while the other
    // is running.
    if (_disconnecting) co_return;
    _disconnecting = true;
    emit changed();
    QElapsedTimer started;
    started.start();
    try {
        co_await VeldraVpnService::disconnect();
        // Stops the watchdog and keeps the auto-reconnect away until the user
        // connects again.
        co_await QueltaConn::markUserStopped();
        AppLogService::i(kDashboardFlowsTag, QStringLiteral("Disconnected from no-internet overlay"));
    } catch (const std::exception &e) {
        AppLogService::e(kDashboardFlowsTag, QStringLiteral("Overlay disconnect failed"), errorText(e));
    }
    if (!self) co_return;
    // Reached after success and failure alike, so the spinner lasts its minimum time even when the
    // disconnect fails at once.
    co_await _ensureMinSpin(started);
    if (!self) co_return;
    _disconnecting = false;
    emit changed();
}

QCoro::Task<void> QueltaDashboardFlows::_ensureMinSpin(QElapsedTimer started) {
    const auto least = Durations::get().queltaOverlayMinSpinner;
    const auto spent = std::chrono::milliseconds(started.elapsed());
    // Sleeps only for the rest: with a minimum of 900 ms, 200 ms of work leaves 700 ms to wait,
    // and 1000 ms of work leaves none.
    if (spent < least) co_await sleepFor(least - spent);
}

// --- the kill-switch notice -----------------------------------------------------------------------

QCoro::Task<void> QueltaDashboardFlows::_protectionReconnect() {
    QPointer<QueltaDashboardFlows> self(this);
    // The tray and the desktop control reach this without going through the notice, so the request
    // is checked here and not only by the view.
    if (_protectionReconnecting || _disconnecting || _loggingOut || m_closed) co_return;
    const std::optional<qint64> client = co_await QueltaConn::getLastClientId();
    if (!self) co_return;
    if (!client) {
        // Nothing to reconnect: the clients list is where the user picks one.
        _onSelect(QueltaSection::VPNclients);
        co_return;
    }
    _protectionReconnecting = true;
    emit changed();
    try {
        // Read anew for each attempt, so a changed split-tunnel setting applies to the next
        // reconnect.
        const bool split = co_await VeldraSettingsPrefs::getQueltaSplitTunnel();
        co_await QueltaConn::connectClient(*client, split);
        AppLogService::i(kDashboardFlowsTag,
                         QStringLiteral("Reconnected client %1 under the kill switch").arg(*client));
    } catch (const std::exception &e) {
        AppLogService::e(kDashboardFlowsTag, QStringLiteral("Reconnect under the kill switch failed"),
                         errorText(e));
    }
    if (!self) co_return;
    // Only the progress flag ends here. Whether the notice goes away is decided by _blocking,
    // which follows the service's own reports.
    _protectionReconnecting = false;
    emit changed();
}

QCoro::Task<void> QueltaDashboardFlows::_turnProtectionOff() {
    QPointer<QueltaDashboardFlows> self(this);
    if (_disconnecting || _protectionReconnecting) co_return;
    _disconnecting = true;
    emit changed();
    AppLogService::i(kDashboardFlowsTag,
                     QStringLiteral("Protection turned off by the user (explicit disconnect)"));
    // The watchdog stops first, so no tick brings a tunnel back meanwhile.
    try {
        // Has its own try, so a failed mark does not keep the tunnel from being taken down.
        co_await QueltaConn::markUserDisconnected();
    } catch (...) {
    }
    try {
        co_await VeldraVpnService::disconnect();
        // Reached only once the disconnect has returned; if that throws, the failure is logged and
        // this mark is not made.
        co_await QueltaConn::markUserStopped();
    } catch (const std::exception &e) {
        AppLogService::e(kDashboardFlowsTag, QStringLiteral("Turning the protection off failed"),
                         errorText(e));
    }
    if (!self) co_return;
    // There is no minimum spinner time here, unlike in the overlay's disconnect.
    _disconnecting = false;
    emit changed();
}

// --- automatic reconnection ----------------------------------------------------------------------

QCoro::Task<void> QueltaDashboardFlows::_autoReconnect() {
    QPointer<QueltaDashboardFlows> self(this);
    std::optional<QString> body;
    if (m_hooks.tunnelBrokenText) body = m_hooks.tunnelBrokenText();
    // Asked during the run, possibly after this object is gone, so the pointer is tested before
    // m_closed is read.
    std::function<bool()> onScreen = [self] { return self && !self->m_closed; };
    // The reconnection object outlives this screen while its attempt runs.
    std::shared_ptr<QueltaAutoReconnect> reconnect = m_auto;
    const QueltaAutoReconnect::Outcome outcome = co_await reconnect->run(onScreen, body);
    Q_UNUSED(outcome);
}

// --- log-out -------------------------------------------------------------------------------------

QCoro::Task<void> QueltaDashboardFlows::_logout() {
    QPointer<QueltaDashboardFlows> self(this);
    if (_loggingOut) co_return;
    // No path in this flow lowers the flag again: it ends by replacing the screen with the login
    // page.
    _loggingOut = true;
    emit changed();
    // The watchdog stops first, so no tick can bring the tunnel back while it
    // goes down or once the login page shows. Each step's failure is ignored.
    try {
        co_await QueltaConn::markUserDisconnected();
    } catch (...) {
    }
    try {
        co_await VeldraVpnService::disconnect();
    } catch (...) {
    }
    try {
        co_await QueltaConn::clearLocalUiStateOnLogout();
    } catch (...) {
    }
    QueltaAutoReconnect::resetDone();
    try {
        // Comes after the tunnel and local steps, so a failing request cannot cause them to be
        // skipped.
        co_await AuthService::logout();
    } catch (const std::exception &e) {
        // The local session is gone either way; the login page is where the user is now.
        AppLogService::w(kDashboardFlowsTag, QStringLiteral("Logout request failed: ") + errorText(e));
    }
    if (!self) co_return;
    if (m_hooks.goToLogin) m_hooks.goToLogin();
}

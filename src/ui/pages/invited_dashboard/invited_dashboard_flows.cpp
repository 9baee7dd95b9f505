#include "pages/invited_dashboard/invited_dashboard_flows.h"

#include "account/sign_out.h"
#include "connectivity/utilities.h"
#include "core/async.h"
#include "core/durations.h"
#include "core/errors.h"
#include "pages/invited_dashboard/invited_dashboard_flows_log.h"
#include "platform/platform.h"
#include "platform/tunnel_plugin.h"
#include "support/app_log_service.h"
#include "system/desktop_control.h"
#include "system/network_protection.h"
#include "tray/tray_service.h"
#include "tunnel/veldra_vpn_service.h"
#include "tunnel/vpn_transition.h"
#include "widgets/app_lifecycle.h"

#include <QPointer>

#include <memory>
#include <utility>

bool InvitedDashboardFlows::_autoConnectTried = false;
bool InvitedDashboardFlows::_userStopped = false;

InvitedDashboardFlows::Hooks &InvitedDashboardFlows::hooks() {
    static Hooks h;
    return h;
}

std::function<QList<OwnNetwork>()> &InvitedDashboardFlows::ownNetworksSource() {
    return OwnNetworks::source();
}

void InvitedDashboardFlows::resetForTests() {
    _autoConnectTried = false;
    _userStopped = false;
    ownNetworksSource() = OwnNetworks::system;
}

InvitedDashboardFlows::InvitedDashboardFlows(QObject *parent)
    : QObject(parent), m_sessionGeneration(SignOut::generation()) {
    m_sectionTimer.setSingleShot(true);
    connect(&m_sectionTimer, &QTimer::timeout, this, [this] {
        _switchingSection = false;
        notify();
    });
    connect(&m_statsTimer, &QTimer::timeout, this, [this] { launch(_pollStats()); });
    // The window coming back re-checks the tunnel, but only for a shown home section.
    connect(&AppLifecycle::instance(), &AppLifecycle::resumed, this, [this] {
        if (m_homeShown) launch(_refreshWgStatus());
    });
}

InvitedDashboardFlows::~InvitedDashboardFlows() {
    m_statusSub.cancel();
    m_connSub.cancel();
    m_transitionSub.cancel();
    m_blockingSub.cancel();
    m_statsTimer.stop();
    m_sectionTimer.stop();
}

bool InvitedDashboardFlows::sessionOver() const {
    return _loggingOut || SignOut::inProgress() || SignOut::generation() != m_sessionGeneration;
}

void InvitedDashboardFlows::launch(QCoro::Task<void> task) {
    ::launch(std::move(task), [](const QString &error) {
        AppLogService::e(kInvitedFlowsTag, QStringLiteral("Flow failed"), error);
    });
}

// --- dashboard ---------------------------------------------------------------------

void InvitedDashboardFlows::start() {
    // 1. The tunnel's state, now and on every change.
    // An event that arrives while the first query runs is newer than its answer.
    launch([](QPointer<InvitedDashboardFlows> self) -> QCoro::Task<void> {
        const int events = self->m_statusEvents;
        const bool up = co_await VeldraVpnService::isConnected();
        if (self && self->m_statusEvents == events) self->_onStatusEvent(up);
    }(QPointer<InvitedDashboardFlows>(this)));
    m_statusSub = VeldraVpnService::statusStream().listen(
        [this](const TunnelStatus &s) {
            ++m_statusEvents;
            _onStatusEvent(s == TunnelStatus::connected);
        },
        this);

    // 2. Connectivity changes, a repeat of the previous report dropped.
    auto last = std::make_shared<std::optional<QList<NetworkKind>>>();
    m_connSub = Platform::connectivity().changes().listen(
        [this, last](const QList<NetworkKind> &kinds) {
            if (*last && **last == kinds) return;
            *last = kinds;
            launch(_onConnectivityChanged(kinds));
        },
        this);

    // 3. The transition flag: the overlay hides during a change, the probe runs after it.
    m_transitionSub = VpnTransition::active.listen(
        [this](const bool &active) {
            notify();
            if (!active) launch(_probe(false));
        },
        this);

    // 4. The kill switch without a tunnel: the notice shows while it holds;
    // the tray's "connect again" lands here.
    _blocking = VeldraVpnService::blocking();
    m_blockingSub = VeldraVpnService::listenBlocking(
        [this](bool on) {
            _blocking = on;
            notify();
        },
        this);
    connect(&WindowsTrayService::instance(), &WindowsTrayService::reconnectRequested, this,
            &InvitedDashboardFlows::protectionReconnectPressed);
    // Connect and disconnect from the desktop (D-Bus): the invited
    // configuration, and the user's explicit disconnect.
    DesktopControl::instance().setPlan(
        this, {[this] { protectionReconnectPressed(); }, [this] { protectionTurnOffPressed(); }});
    // Joining an untrusted network connects through that same connect.
    NetworkProtection::instance().follow(this);

    // 5. The first probe.
    launch(_probe(true));
}

void InvitedDashboardFlows::protectionReconnectPressed() {
    if (_busy() || _overlayDisconnecting || sessionOver()) return;
    if (m_homeShown) {
        launch(_connect());
        return;
    }
    m_connectWhenHomeStarts = true;
    _onSelect(InvitedSection::home);
}

void InvitedDashboardFlows::protectionTurnOffPressed() {
    if (_busy() || _overlayDisconnecting) return;
    AppLogService::i(kInvitedFlowsTag,
                     QStringLiteral("Protection turned off by the user (explicit disconnect)"));
    launch(_disconnectVpn());
}

void InvitedDashboardFlows::_onStatusEvent(bool up) {
    _tunnelUp = up;
    notify();
    // A tunnel that went down under a shown, idle home section (a drop, not
    // the user's stop): the section shows it at once. It comes back only with
    // the window's return: an event may also be the log-out's own disconnect,
    // and a reconnection from here would race it.
    if (!up && m_homeShown && _connected && !_busy()) launch(_refreshWgStatus(false));
}

QCoro::Task<void> InvitedDashboardFlows::_probe(bool markFirst) {
    QPointer<InvitedDashboardFlows> self(this);
    try {
        const bool reachable = co_await hasInternetConnection();
        if (!self) co_return;
        _noInternet = !reachable;
    } catch (...) {
        if (!self) co_return;
    }
    if (markFirst) _firstProbeDone = true;
    notify();
}

QCoro::Task<void> InvitedDashboardFlows::_onConnectivityChanged(QList<NetworkKind> kinds) {
    QPointer<InvitedDashboardFlows> self(this);
    if (VpnTransition::active.value()) co_return;
    if (isNoUsableNetwork(kinds)) {
        _noInternet = true;
        notify();
        co_return;
    }
    const bool reachable = co_await hasInternetConnection();
    if (!self) co_return;
    _noInternet = !reachable;
    notify();
}

void InvitedDashboardFlows::_onSelect(InvitedSection section) {
    const bool isChanged = section != _section;
    _section = section;
    if (isChanged) {
        _switchingSection = true;
        _userDataLoading = section == InvitedSection::userData;
        m_sectionTimer.start(Durations::get().sectionLoader);
    }
    notify();
}

void InvitedDashboardFlows::onUserDataLoaded() {
    _userDataLoading = false;
    notify();
}

QCoro::Task<void> InvitedDashboardFlows::_retryInternet() {
    QPointer<InvitedDashboardFlows> self(this);
    if (_retryingInternet) co_return;
    _retryingInternet = true;
    notify();
    try {
        const bool reachable = co_await hasInternetConnection();
        if (!self) co_return;
        _noInternet = !reachable;
    } catch (const std::exception &e) {
        if (!self) co_return;
        AppLogService::w(kInvitedFlowsTag, QStringLiteral("retryInternet failed: ") + errorText(e));
    }
    _retryingInternet = false;
    notify();
}

QCoro::Task<void> InvitedDashboardFlows::_disconnectVpn() {
    QPointer<InvitedDashboardFlows> self(this);
    if (_overlayDisconnecting) co_return;
    _overlayDisconnecting = true;
    // The user's own stop: the window's return must not bring the tunnel back.
    _userStopped = true;
    notify();
    try {
        co_await VeldraVpnService::disconnect();
        AppLogService::i(kInvitedFlowsTag, QStringLiteral("Disconnected from no-internet overlay"));
    } catch (...) {
        AppLogService::e(kInvitedFlowsTag, QStringLiteral("Overlay disconnect failed"),
                         std::current_exception());
    }
    if (!self) co_return;
    _overlayDisconnecting = false;
    notify();
}

QCoro::Task<void> InvitedDashboardFlows::_logout() {
    QPointer<InvitedDashboardFlows> self(this);
    if (_loggingOut) co_return;
    _loggingOut = true;
    notify();
    _stopStatsLoop();
    // The shared log-out: a connect under way (it holds tunnel work) stops
    // first, then the tunnel goes down and the saved session and the tokens
    // go. No flow of this screen brings a tunnel up from here on.
    const bool removed = co_await SignOut::run();
    if (!self) co_return;
    if (!removed)
        SignOut::toLogin(SignOut::kSignOutIncompleteNotice);
    else if (hooks().goToLogin)
        hooks().goToLogin();
}

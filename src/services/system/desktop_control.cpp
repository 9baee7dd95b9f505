/*
 * Derives a state name, server and target from the dashboard's presence, the tunnel's last status,
 * the blocking flag and the saved session. Events from these sources lead to refresh(), which
 * works the state out anew and hands it to setFigures(), where listeners are told only of real
 * differences. Requests go the other way: connectTunnel() and disconnectTunnel() call the
 * functions the dashboard gave to setPlan(). Tunnel events arrive only after start().
 */
#include "system/desktop_control.h"

#include "core/async.h"
#include "tunnel/status.h"
#include "tunnel/veldra_vpn_service.h"
#include "tunnel/vpn_transition.h"

DesktopControl &DesktopControl::instance() {
    static DesktopControl control;
    return control;
}

void DesktopControl::setPlan(QObject *owner, Plan plan) {
    // Without this, the end of the previous dashboard would still call the handler connected for
    // it below.
    if (m_owner) disconnect(m_owner, nullptr, this, nullptr);
    m_owner = owner;
    m_plan = std::move(plan);
    // A dashboard that goes (log-out, another plan) leaves nothing to act.
    if (owner)
        connect(owner, &QObject::destroyed, this, [this, owner] {
            // A QPointer is already null when destroyed() is emitted, so null counts as this owner
            // too; any other owner means the plan has been replaced and must stay.
            if (m_owner == owner || !m_owner) {
                m_owner = nullptr;
                m_plan = {};
                refresh();
            }
        });
    refresh();
}

bool DesktopControl::connectTunnel() {
    // Calling an empty std::function would throw, so a plan without a connect function is refused
    // like a missing dashboard.
    if (!m_owner || !m_plan.connect) return false;
    // Asking twice (a shortcut pressed again) changes nothing.
    if (m_state != QLatin1String("connected") && m_state != QLatin1String("connecting")) m_plan.connect();
    return true;
}

bool DesktopControl::disconnectTunnel() {
    if (!m_owner || !m_plan.disconnect) return false;
    // In the `blocked` state the plan's disconnect still runs.
    if (m_state != QLatin1String("disconnected")) m_plan.disconnect();
    return true;
}

void DesktopControl::start() {
    if (m_started) return;
    m_started = true;
    m_statusSub = VeldraVpnService::statusStream().listen(
        [this](const TunnelStatus &s) {
            m_tunnel = tunnelStatusName(s);
            refresh();
        },
        this);
    m_blockingSub = VeldraVpnService::listenBlocking([this](bool) { refresh(); }, this);
    // A connect saves its session (the server) after the tunnel reports up:
    // read it again when the connect is over.
    m_transitionSub = VpnTransition::active.listen(
        [this](const bool &busy) {
            if (!busy) refresh();
        },
        this);
    // The tunnel may be up already (left up by an earlier run).
    launch([](QPointer<DesktopControl> self) -> QCoro::Task<void> {
        // `self` is a parameter and not a capture: a coroutine keeps its parameters in its own
        // frame, while captures die with the temporary lambda.
        const TunnelStatus s = co_await VeldraVpnService::status();
        if (!self) co_return;
        self->m_tunnel = tunnelStatusName(s);
        self->refresh();
    }(this));
}

// The first match wins: without a dashboard the state is `signed-out` even while the tunnel is up,
// and blocking counts only when the tunnel is neither up nor connecting.
void DesktopControl::refresh() {
    QString state;
    if (!m_owner)
        state = QStringLiteral("signed-out");
    else if (m_tunnel == QLatin1String("connected"))
        state = QStringLiteral("connected");
    else if (m_tunnel == QLatin1String("connecting"))
        state = QStringLiteral("connecting");
    else if (VeldraVpnService::blocking())
        state = QStringLiteral("blocked");
    else
        state = QStringLiteral("disconnected");
    // Raised before the early return, so that any newer refresh outdates a session load still
    // under way. If refresh 5 is loading when the tunnel goes down, refresh 6 shows `disconnected`
    // and the late result of 5 is dropped.
    const int generation = ++m_generation;
    if (state != QLatin1String("connected")) {
        setFigures(state, {}, {});
        return;
    }
    // Where the tunnel goes: the session its connect saved.
    launch([](QPointer<DesktopControl> self, int generation) -> QCoro::Task<void> {
        const std::optional<SavedVpnSession> saved = co_await VpnPrefs::loadSession();
        if (!self || self->m_generation != generation) co_return;
        QString server;
        // An address with a colon is IPv6 and gets brackets, which set its own colons apart from
        // the one before the port.
        if (saved && !saved->ip.isEmpty())
            server = saved->ip.contains(QLatin1Char(':'))
                         ? QStringLiteral("[%1]:%2").arg(saved->ip).arg(saved->port)
                         : QStringLiteral("%1:%2").arg(saved->ip).arg(saved->port);
        self->setFigures(QStringLiteral("connected"), server, saved ? saved->country : QString());
    }(this, generation));
}

void DesktopControl::setFigures(const QString &state, const QString &server, const QString &target) {
    if (state == m_state && server == m_server && target == m_target) return;
    m_state = state;
    m_server = server;
    m_target = target;
    // Sent after all three fields are stored, so a listener that reads them gets a matching set.
    emit changed();
}

void DesktopControl::resetForTests() {
    if (m_owner) disconnect(m_owner, nullptr, this, nullptr);
    m_owner = nullptr;
    m_plan = {};
    m_statusSub.cancel();
    m_blockingSub.cancel();
    m_transitionSub.cancel();
    m_started = false;
    m_tunnel = QStringLiteral("disconnected");
    // Raised rather than zeroed: a load begun before the reset must not find its number in use
    // again.
    ++m_generation;
    m_state = QStringLiteral("signed-out");
    m_server.clear();
    m_target.clear();
}

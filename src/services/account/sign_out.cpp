#include "account/sign_out.h"

#include "account/auth_service.h"
#include "account/email_gate.h"
#include "core/async.h"
#include "core/durations.h"
#include "support/app_log_service.h"
#include "system/tunnel_notices.h"
#include "tunnel/status.h"
#include "tunnel/veldra_vpn_service.h"

#include <QElapsedTimer>

namespace {
const QString kSignOutTag = QStringLiteral("Session");

bool g_inProgress = false;
quint64 g_generation = 0;
int g_tunnelWork = 0;

// A connect that is under way stops at its next step once the generation
// moved on; wait for it to let go, so the tunnel is brought down after it
// and not before.
QCoro::Task<void> waitForTunnelWork() {
    QElapsedTimer waited;
    waited.start();
    while (g_tunnelWork > 0 && waited.elapsed() < Durations::get().signOutWorkWait.count())
        co_await sleepFor(Durations::get().signOutWorkPoll);
    if (g_tunnelWork > 0)
        AppLogService::w(kSignOutTag,
                         QStringLiteral("A tunnel change did not stop in time; signing out anyway"));
}
} // namespace

namespace {
std::vector<SignOut::Step> &stepsBeforeTunnelDown() {
    static std::vector<SignOut::Step> steps;
    return steps;
}

QCoro::Task<void> runStepsBeforeTunnelDown() {
    const std::vector<SignOut::Step> steps = stepsBeforeTunnelDown();
    for (const SignOut::Step &step : steps) {
        try {
            co_await step();
        } catch (...) {
        }
    }
}
} // namespace

void SignOut::beforeTunnelDown(Step step) {
    stepsBeforeTunnelDown().push_back(std::move(step));
}

QCoro::Task<void> SignOut::disconnectTunnelQuietly() {
    co_await runStepsBeforeTunnelDown();
    try {
        if (AuthService::disconnectTunnel)
            co_await AuthService::disconnectTunnel();
        else
            co_await VeldraVpnService::disconnect();
    } catch (...) {
        // the session ends whatever the tunnel says
    }
}

QCoro::Task<bool> SignOut::run(bool tunnelDown) {
    const bool removed = co_await _end(true, tunnelDown);
    co_return removed;
}

QCoro::Task<bool> SignOut::_end(bool waitForWork, bool tunnelDown) {
    g_inProgress = true;
    ++g_generation;
    // What other services need before the tunnel goes down.
    co_await runStepsBeforeTunnelDown();
    if (waitForWork) co_await waitForTunnelWork();
    if (tunnelDown) co_await disconnectTunnelQuietly();
    try {
        co_await VpnPrefs::clearSession();
    } catch (...) {
    }
    const bool removed = co_await AuthService::logout();
    if (!removed)
        AppLogService::w(kSignOutTag, QStringLiteral("The keyring did not remove the session's tokens"));
    g_inProgress = false;
    co_return removed;
}

QCoro::Task<void> SignOut::runThenLogin(bool tunnelDown) {
    const bool removed = co_await run(tunnelDown);
    if (removed)
        toLogin();
    else
        toLogin(kSignOutIncompleteNotice);
}

QCoro::Task<void> SignOut::sessionEndedByBackEnd() {
    if (g_inProgress) co_return;
    AppLogService::w(kSignOutTag, QStringLiteral("The back end ended the session"));
    TunnelNotices::instance().sessionEndedByServer();
    // A renewal that a connect started lands here: that connect holds tunnel
    // work and waits for this very call, so it is not waited for; it stops at
    // its next step (and takes down a tunnel it brought up meanwhile).
    const bool removed = co_await _end(false, true);
    toLogin(removed ? kSessionEndedNotice : kSignOutIncompleteNotice);
}

void SignOut::toLogin(std::optional<QString> noticeKey) {
    GateNavigator *nav = EmailGate::navigator();
    if (!nav) return;
    if (noticeKey)
        nav->showLoginWithNotice(*noticeKey);
    else
        nav->showLogin();
}

bool SignOut::inProgress() {
    return g_inProgress;
}

quint64 SignOut::generation() {
    return g_generation;
}

SignOut::TunnelWork::TunnelWork() : m_generation(g_generation) {
    ++g_tunnelWork;
}

SignOut::TunnelWork::~TunnelWork() {
    --g_tunnelWork;
}

bool SignOut::TunnelWork::valid() const {
    return !g_inProgress && m_generation == g_generation;
}

int SignOut::tunnelWorkInFlight() {
    return g_tunnelWork;
}

void SignOut::resetForTests() {
    g_inProgress = false;
}

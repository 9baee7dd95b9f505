/*
 * Detects a network sign-in page while the tunnel's block holds, and passes the user's pause and
 * resume requests to the helper. Block changes enter through onBlocking() and pause times through
 * onPause(); both lead to setState(), and probe() repeats itself by timer while the block lasts.
 * pause() and resume() do not touch the state: it follows the pause time the helper reports, so
 * the window shows what is really in force.
 */
#include "tunnel/captive_portal_watch.h"

#include "core/async.h"
#include "core/durations.h"
#include "core/errors.h"
#include "platform/platform.h"
#include "platform/tunnel_plugin.h"
#include "tunnel/veldra_logger.h"
#include "tunnel/veldra_vpn_service.h"

#include <QDateTime>
#include <QPointer>
#include <QUrl>

CaptivePortalWatch &CaptivePortalWatch::instance() {
    static CaptivePortalWatch watch;
    return watch;
}

void CaptivePortalWatch::start() {
    if (m_started) return;
    m_started = true;
    // Single shot, because probe() arms it again when it finishes; a slow probe therefore cannot
    // pile up behind a repeating timer.
    m_again.setSingleShot(true);
    connect(&m_again, &QTimer::timeout, this, [this] { launch(probe()); });
    m_blockingSub = VeldraVpnService::listenBlocking([this](bool on) { onBlocking(on); }, this);
    try {
        m_pauseSub =
            Platform::tunnel().pausedUntil().listen([this](const qint64 &until) { onPause(until); }, this);
    } catch (const AppException &) {
        // no plug-in: no block, nothing to pause
    }
    // The block may already hold at this point, and waiting for its next change would leave the
    // sign-in page unnoticed.
    if (VeldraVpnService::blocking()) onBlocking(true);
}

QString CaptivePortalWatch::signInUrl() {
    QUrl url(Platform::settings().captivePortalUrl);
    if (url.scheme() == QLatin1String("https")) {
        url.setScheme(QStringLiteral("http"));
        // A port of -1 means the scheme's default. An explicit 443 would send plain http to the
        // https port; another explicit port, such as 8443, is kept.
        if (url.port() == 443) url.setPort(-1);
    }
    return url.toString();
}

bool CaptivePortalWatch::looksLikePortal(std::optional<int> status) {
    // 200, 302 and 511 give true; 204, 404 and no answer give false.
    if (!status || *status == 204) return false;
    return (*status >= 200 && *status < 400) || *status == 511;
}

void CaptivePortalWatch::setState(State s) {
    // Listeners hear only real changes, so repeated probes with the same outcome stay silent.
    if (s == m_state) return;
    m_state = s;
    VeldraLogger::info(s == State::Portal   ? QStringLiteral("A sign-in page holds the network")
                       : s == State::Paused ? QStringLiteral("Protection paused to sign in")
                                            : QStringLiteral("No sign-in page in the way"));
    emit changed();
}

void CaptivePortalWatch::onBlocking(bool on) {
    if (!on) {
        m_again.stop();
        // While a pause runs, the end of the block must not clear Paused; onPause() does that when
        // the time drops to 0.
        if (m_pausedUntil == 0) setState(State::Clear);
        return;
    }
    // In Portal the repeat timer is already looking, so no extra probe is needed.
    if (m_state == State::Clear) launch(probe());
}

void CaptivePortalWatch::onPause(qint64 until) {
    const bool was = m_pausedUntil != 0;
    m_pausedUntil = until;
    if (until != 0) {
        m_again.stop();
        setState(State::Paused);
        // setState() says nothing when the state is already Paused, so a moved end time has to be
        // announced here.
        emit changed(); // a new end time
        return;
    }
    // A zero with no pause before it is no event and must not wipe out Portal.
    if (!was) return;
    // The pause is over: the block holds again (its time ran out) or the
    // tunnel hand-shook. Look again only while the block holds.
    setState(State::Clear);
    if (VeldraVpnService::blocking()) launch(probe());
}

QCoro::Task<void> CaptivePortalWatch::probe() {
    // The timer, a block change and the end of a pause can all ask for a probe; one at a time is
    // enough.
    if (m_probing) co_return;
    m_probing = true;
    const std::optional<int> status = co_await VeldraVpnService::probeDirect(
        Platform::settings().connectivityCheckUrl, Durations::get().portalProbe);
    m_probing = false;
    // Checked after the wait because the block may have ended or a pause begun meanwhile. The
    // stale answer is dropped and the timer stays off; the next block or pause event starts the
    // probing again.
    if (!VeldraVpnService::blocking() || m_state == State::Paused) co_return;
    setState(looksLikePortal(status) ? State::Portal : State::Clear);
    m_again.start(Durations::get().portalProbeInterval);
}

QCoro::Task<std::optional<QString>> CaptivePortalWatch::pause() {
    QVariantMap args;
    args.insert(QStringLiteral("ms"), static_cast<qint64>(Durations::get().portalPause.count()));
    try {
        const auto bound = Durations::get().tunneldRequest;
        co_await withTimeout(Platform::tunnel().invoke(QStringLiteral("pauseBlock"), args), bound,
                             QStringLiteral("pauseBlock: timeout"));
        VeldraLogger::info(QStringLiteral("The user paused protection to sign in"));
        co_return std::nullopt;
    } catch (const PluginException &e) {
        // The plug-in's own message is the more useful text; its code stands in when there is
        // none.
        const QString why = e.pluginMessage().value_or(e.code());
        VeldraLogger::warn(QStringLiteral("Pause refused: ") + why);
        co_return why;
    } catch (const AppException &e) {
        co_return e.message();
    }
}

QCoro::Task<void> CaptivePortalWatch::resume() {
    try {
        const auto bound = Durations::get().tunneldRequest;
        const QVariantMap none;
        co_await withTimeout(Platform::tunnel().invoke(QStringLiteral("resumeBlock"), none), bound,
                             QStringLiteral("resumeBlock: timeout"));
    } catch (const AppException &e) {
        VeldraLogger::warn(QStringLiteral("Resume failed: ") + e.message());
    }
}

void CaptivePortalWatch::resetForTests() {
    m_blockingSub.cancel();
    m_pauseSub.cancel();
    m_again.stop();
    m_started = false;
    m_state = State::Clear;
    m_pausedUntil = 0;
    m_probing = false;
}

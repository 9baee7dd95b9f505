/*
 * Turns tunnel status, kill-switch, sign-in-page and session events into desktop notifications.
 * start() subscribes to the sources once; from then on onStatus() compares each status with the
 * one before it and remembers an announced drop, which decides whether a later connection is news
 * and what onBlocking() puts in its text. Status changes during or shortly after the client's own
 * transition raise no drop notice. Everything ends in post(), which logs first and then shows the
 * notification if the preference allows it.
 */
#include "system/tunnel_notices.h"

#include "core/async.h"
#include "core/preferences_store.h"
#include "i18n/i18n.h"
#include "platform/connectivity_watcher.h"
#include "platform/notifier.h"
#include "platform/platform.h"
#include "support/app_log_service.h"
#include "tunnel/captive_portal_watch.h"
#include "tunnel/veldra_vpn_service.h"
#include "tunnel/vpn_transition.h"

namespace {
const QString kNoticesTag = QStringLiteral("Notices");
// A status the client's own connect or disconnect caused may arrive just
// after the change ended.
constexpr qint64 kOwnChangeEchoMs = 3000;
} // namespace

TunnelNotices &TunnelNotices::instance() {
    static TunnelNotices notices;
    return notices;
}

bool TunnelNotices::enabled() {
    return Platform::prefs().getBool(kEnabledKey).value_or(true);
}

void TunnelNotices::setEnabled(bool on) {
    Platform::prefs().setBool(kEnabledKey, on);
}

void TunnelNotices::start() {
    if (m_started) return;
    m_started = true;
    // Invalid means no transition has been seen yet, so madeByTheClient() cannot mistake the first
    // status after start-up for an echo.
    m_sinceTransition.invalidate();
    m_statusSub = VeldraVpnService::statusStream().listen(
        [this](const TunnelStatus &s) { onStatus(tunnelStatusName(s)); }, this);
    m_blockingSub = VeldraVpnService::listenBlocking([this](bool on) { onBlocking(on); }, this);
    // Restarted on each change of the flag, its end included, so the 3000 ms echo window counts
    // from the moment the transition finished.
    m_transitionSub = VpnTransition::active.listen([this](const bool &) { m_sinceTransition.start(); }, this);
    // A sign-in page behind the block: the window offers the pause.
    m_portalConn = connect(&CaptivePortalWatch::instance(), &CaptivePortalWatch::changed, this, [this] {
        // Posts on the edge into Portal only; leaving Portal clears the flag, so a later sign-in
        // page is announced again.
        const bool portal = CaptivePortalWatch::instance().state() == CaptivePortalWatch::State::Portal;
        if (portal && !m_portalTold)
            post(kTunnelId, QStringLiteral("portal.notice_title"), tr_(QStringLiteral("portal.notice_text")));
        m_portalTold = portal;
    });
}

bool TunnelNotices::madeByTheClient() const {
    return VpnTransition::active.value() ||
           (m_sinceTransition.isValid() && m_sinceTransition.elapsed() < kOwnChangeEchoMs);
}

QString TunnelNotices::dropCause() const {
    // Reads the new status, so onStatus() must store it in m_last before asking for the cause. A
    // stopped helper is tested first because it explains the drop whatever the network looks like.
    if (m_last == QLatin1String("unknown")) return tr_(QStringLiteral("notices.cause_helper"));
    const QList<NetworkKind> kinds = Platform::connectivity().kinds();
    if (kinds.isEmpty() || kinds == QList<NetworkKind>{NetworkKind::none})
        return tr_(QStringLiteral("notices.cause_network"));
    return tr_(QStringLiteral("notices.cause_server"));
}

void TunnelNotices::onStatus(const QString &status) {
    const QString before = m_last;
    m_last = status;
    if (status == QLatin1String("connected")) {
        // A first connection is not a return: connected, connecting, connected gives a drop and
        // then a reconnection, while disconnected, connected gives nothing.
        if (m_dropped && before != QLatin1String("connected")) {
            m_dropped = false;
            post(kTunnelId, QStringLiteral("notices.reconnected_title"),
                 tr_(QStringLiteral("notices.reconnected_text")));
        }
        return;
    }
    // Down from connected without the client asking: a drop ("unknown": the
    // helper is gone, and its tunnel with it).
    const bool down = status == QLatin1String("disconnected") || status == QLatin1String("connecting") ||
                      status == QLatin1String("unknown");
    // Only the step that leaves "connected" counts, so connected, connecting, disconnected posts
    // one drop instead of two.
    if (down && before == QLatin1String("connected") && !madeByTheClient()) {
        m_dropped = true;
        m_dropText = dropCause();
        post(kTunnelId, QStringLiteral("notices.dropped_title"), m_dropText);
        return;
    }
    // The user's own disconnect ends the story of a drop.
    if (status == QLatin1String("disconnected") && madeByTheClient()) m_dropped = false;
}

void TunnelNotices::onBlocking(bool on) {
    if (!on) return;
    const QString blocked = tr_(QStringLiteral("notices.blocked_text"));
    // The block shares the tunnel's notification id and replaces the drop notice, so the cause is
    // repeated in front or it would be lost.
    post(kTunnelId, QStringLiteral("notices.blocked_title"),
         m_dropped && !m_dropText.isEmpty() ? m_dropText + QLatin1Char(' ') + blocked : blocked);
}

void TunnelNotices::sessionEndedByServer() {
    post(kSessionId, QStringLiteral("notices.signed_out_title"),
         tr_(QStringLiteral("notices.signed_out_text")));
}

void TunnelNotices::post(const QString &id, const QString &titleKey, const QString &body) {
    const QString title = tr_(titleKey);
    // Logged before the preference is read, so the log keeps the event even when notifications are
    // off.
    AppLogService::i(kNoticesTag, title + QStringLiteral(": ") + body);
    if (!enabled()) return;
    // The strings go in as parameters, which the coroutine frame copies; captures would die with
    // the temporary lambda while show() is still pending.
    launch(
        [](QString id, QString title, QString body) -> QCoro::Task<void> {
            co_await Platform::notifier().show(id, title, body);
        }(id, title, body),
        [](const QString &error) {
            AppLogService::w(kNoticesTag, QStringLiteral("Notification not shown: ") + error);
        });
}

void TunnelNotices::resetForTests() {
    m_statusSub.cancel();
    m_blockingSub.cancel();
    m_transitionSub.cancel();
    disconnect(m_portalConn);
    m_portalTold = false;
    m_started = false;
    m_last = QStringLiteral("disconnected");
    m_dropped = false;
    m_dropText.clear();
    m_sinceTransition.invalidate();
}

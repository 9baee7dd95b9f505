/*
 * Brings the tunnel back to the last used client without the user asking. A run passes a chain of
 * checks, leaves hints for the platform side, then makes a limited number of connects, and its
 * Outcome says where it stopped. `done` makes later runs return at once, while m_running keeps two
 * runs from overlapping across the awaits. For the length of the work the client is also published
 * as busy, and scope guards undo both marks on every way out.
 */
#include "quelta/quelta_auto_reconnect.h"

#include "core/async.h"
#include "core/durations.h"
#include "core/errors.h"
#include "core/preferences_store.h"
#include "platform/platform.h"
#include "quelta/app_group_bridge.h"
#include "quelta/quelta_conn.h"
#include "quelta/quelta_local_conn_store.h"
#include "quelta/quelta_service.h"
#include "support/app_log_service.h"
#include "tunnel/veldra_settings_prefs.h"
#include "tunnel/veldra_vpn_service.h"

#include <QScopeGuard>

namespace {
const QString kAutoReconnectTag = QStringLiteral("Quelta");
constexpr int kAttempts = 3;
} // namespace

QCoro::Task<QueltaAutoReconnect::Outcome> QueltaAutoReconnect::run(std::function<bool()> onScreen,
                                                                   std::optional<QString> notifBody) {
    if (done || m_running) co_return Outcome::skipped;
    m_running = true;
    // Created after the check above, so a skipped call cannot clear the mark of the run still in
    // progress. The guard holds `this`, so the object must outlive the coroutine.
    const auto clearRunning = qScopeGuard([this] { m_running = false; });
    std::optional<qint64> busyId;
    // Reads busyId when it fires, so runs that end before a client is chosen leave the shared
    // value alone. busyId is declared first because locals are destroyed in reverse order.
    const auto clearBusy = qScopeGuard([&busyId] {
        if (busyId) QueltaConn::autoReconnectBusyClient.set(std::nullopt);
    });

    try {
        // Only a stored false switches the feature off; a key that was never written compares
        // unequal and the run goes on.
        if (Platform::prefs().getBool(QueltaLocalConnStore::autoReconnectKey) == std::optional<bool>(false)) {
            AppLogService::i(kAutoReconnectTag, QStringLiteral("Auto-reconnect: desactivado por el usuario"));
            done = true;
            co_return Outcome::disabled;
        }
        // The user's own disconnect holds until the user connects again,
        // returns to the foreground included.
        const bool userStopped = co_await QueltaConn::userSuppressedReconnect();
        // `done` stays unset here, so a later run checks again and can go ahead once the user has
        // connected by hand.
        if (userStopped) {
            AppLogService::i(kAutoReconnectTag,
                             QStringLiteral("Auto-reconnect: desconectado por el usuario"));
            co_return Outcome::userStopped;
        }
        const std::optional<qint64> id = co_await QueltaConn::getLastClientId();
        if (!id) {
            AppLogService::i(kAutoReconnectTag, QStringLiteral("Auto-reconnect: sin último cliente"));
            co_return Outcome::noClient;
        }
        // Set before the value is published, so the guard clears it even if a later step throws.
        busyId = id;
        QueltaConn::autoReconnectBusyClient.set(id);

        co_await VeldraVpnService::init();
        const bool upAlready = co_await VeldraVpnService::isConnected();
        if (upAlready) {
            AppLogService::i(kAutoReconnectTag, QStringLiteral("Auto-reconnect: túnel ya activo"));
            done = true;
            co_return Outcome::alreadyUp;
        }
        co_await _leaveHints(notifBody);
        const bool split = co_await VeldraSettingsPrefs::getQueltaSplitTunnel();
        // Failed connects are handled inside _attempts; an exception from its other steps, such as
        // the tunnel check, is caught below and ends as Outcome::error.
        co_return co_await _attempts(*id, split, onScreen);
    } catch (...) {
        AppLogService::w(kAutoReconnectTag,
                         QStringLiteral("Auto-reconnect skipped: ") + errorText(std::current_exception()));
        co_return Outcome::error;
    }
}

// What the watchdog's platform side may need: the text of its notification
// and the server's local address (only a hint for the split-tunnel route).
QCoro::Task<void> QueltaAutoReconnect::_leaveHints(std::optional<QString> notifBody) {
    if (notifBody) co_await AppGroupBridge::setString(QStringLiteral("wd_notif_body"), *notifBody);
    // A failed status request must not stop the reconnect, so it is swallowed here and the
    // connects follow without the address.
    try {
        const QueltaSystemStatus status = co_await QueltaService::fetchSystemStatus();
        if (status.localIp && !status.localIp->isEmpty())
            co_await AppGroupBridge::setString(QStringLiteral("wd_local_ip"), *status.localIp);
    } catch (...) {
        // the local address is only a hint for the split-tunnel route
    }
}

// Up to three connects, waiting longer after each failure; stops when the
// dashboard is gone or the tunnel is found up.
QCoro::Task<QueltaAutoReconnect::Outcome> QueltaAutoReconnect::_attempts(qint64 id, bool split,
                                                                         std::function<bool()> onScreen) {
    QString lastError;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        // Asked again before each attempt, since the screen may have closed during the wait. An
        // empty onScreen means there is no such condition.
        if (onScreen && !onScreen()) co_return Outcome::notOnScreen;
        // Something else may have raised the tunnel while this loop slept; connecting again would
        // disturb it.
        const bool up = co_await VeldraVpnService::isConnected();
        if (up) {
            AppLogService::i(kAutoReconnectTag, QStringLiteral("Auto-reconnect: ya conectado, fin"));
            co_return Outcome::alreadyUp;
        }
        AppLogService::i(kAutoReconnectTag,
                         QStringLiteral("Auto-reconnect → client %1 (split=%2, intento %3)")
                             .arg(id)
                             .arg(split ? QStringLiteral("true") : QStringLiteral("false"))
                             .arg(attempt));
        try {
            co_await QueltaConn::connectClient(id, split);
            AppLogService::i(kAutoReconnectTag, QStringLiteral("Auto-reconnect OK → client %1").arg(id));
            done = true;
            co_return Outcome::connected;
        } catch (...) {
            // Kept outside the loop so that the closing log line can name the last failure.
            lastError = errorText(std::current_exception());
            AppLogService::w(
                kAutoReconnectTag,
                QStringLiteral("Auto-reconnect intento %1 falló: %2").arg(attempt).arg(lastError));
        }
        // Placed after the handler because C++ does not allow co_await inside a catch block. The
        // wait grows with the attempt number: one step after the first failure, two after the
        // second.
        co_await sleepFor(Durations::get().queltaAutoReconnectStep * attempt);
    }
    AppLogService::w(kAutoReconnectTag, QStringLiteral("Auto-reconnect agotado: ") + lastError);
    co_return Outcome::exhausted;
}

/*
 * Stores the last tunnel session as separate preference keys and reads them back as one optional
 * value. The keys are written one after another, so the loader decides from what is present
 * whether a session exists. None of the coroutines awaits, so each has done its work by the time
 * the call returns.
 */
#include "tunnel/status.h"

#include "core/preferences_store.h"
#include "platform/platform.h"

namespace {
const QString kCountry = QStringLiteral("vpn_last_country");
const QString kStatusServerIp = QStringLiteral("vpn_server_ip");
const QString kStatusServerPort = QStringLiteral("vpn_server_port");
const QString kSessionId = QStringLiteral("veldra_zorvik_id");
} // namespace

QCoro::Task<void> VpnPrefs::saveSession(QString country, QString ip, int port, qint64 sessionId) {
    auto &prefs = Platform::prefs();
    prefs.setString(kCountry, country);
    prefs.setString(kStatusServerIp, ip);
    prefs.setInt(kStatusServerPort, port);
    prefs.setInt(kSessionId, sessionId);
    co_return;
}

QCoro::Task<void> VpnPrefs::saveCountry(QString country) {
    Platform::prefs().setString(kCountry, country);
    co_return;
}

QCoro::Task<std::optional<SavedVpnSession>> VpnPrefs::loadSession() {
    const auto &prefs = Platform::prefs();
    const auto country = prefs.getString(kCountry);
    const auto ip = prefs.getString(kStatusServerIp);
    const auto port = prefs.getInt(kStatusServerPort);
    // A country saved alone through saveCountry into an empty store yields none here, since
    // address and port are still absent.
    if (!country || !ip || !port) co_return std::nullopt;
    SavedVpnSession s;
    s.country = *country;
    s.ip = *ip;
    s.port = static_cast<int>(*port);
    s.sessionId = prefs.getInt(kSessionId);
    co_return s;
}

QCoro::Task<void> VpnPrefs::clearSession() {
    auto &prefs = Platform::prefs();
    prefs.remove(kCountry);
    prefs.remove(kStatusServerIp);
    prefs.remove(kStatusServerPort);
    co_return;
}

/*
 * Each getter and setter goes straight to the store behind Platform::prefs(), so there is no cache
 * to keep in step. The coroutine signatures hide purely synchronous work: no body here awaits
 * anything. Getters replace an absent value with a default, so a caller cannot tell "never set"
 * from "set to the default". Cleaning is split: the application list and the texts are checked on
 * reading, while the country's case and the server address are normalised on writing.
 */
#include "tunnel/veldra_settings_prefs.h"

#include "core/preferences_store.h"
#include "platform/platform.h"

#include <QSet>

namespace {
// These strings are the stored format: after a rename, values saved under the old key would no
// longer be found.
const QString kAllowedApps = QStringLiteral("veldra_split_allowed_apps");
const QString kLegacyExcludedApps = QStringLiteral("veldra_split_excluded_apps");
const QString kAutoReconnectLast = QStringLiteral("veldra_auto_reconnect_last_country");
const QString kLastConnectedCountry = QStringLiteral("veldra_last_connected_country");
const QString kVeldraSendDiagnostics = QStringLiteral("veldra_send_diagnostics");
const QString kZorvikSendDiagnostics = QStringLiteral("zorvik_send_diagnostics");
const QString kInvitedSendDiagnostics = QStringLiteral("invited_send_diagnostics");
const QString kQueltaSplitTunnel = QStringLiteral("quelta_split_tunnel");
const QString kInvitedSplitTunnel = QStringLiteral("invited_split_tunnel");
const QString kInvitedServerIp = QStringLiteral("invited_server_ip");

bool readBool(const QString &key, bool fallback) {
    return Platform::prefs().getBool(key).value_or(fallback);
}

// A stored text that is only white space counts as absent; otherwise the text
// is given as stored.
std::optional<QString> readText(const QString &key) {
    auto v = Platform::prefs().getString(key);
    if (!v || v->trimmed().isEmpty()) return std::nullopt;
    return v;
}
} // namespace

QCoro::Task<QStringList> VeldraSettingsPrefs::getAllowedApps() {
    auto &prefs = Platform::prefs();
    // No value means the list was never stored, which is different from a stored empty list; only
    // the former looks at the old key.
    const auto stored = prefs.getStringList(kAllowedApps);
    if (!stored) {
        // The old excluded list is dropped, not carried over into the allowed list.
        if (prefs.contains(kLegacyExcludedApps)) {
            // With the old key gone, later calls do not enter this branch again.
            prefs.remove(kLegacyExcludedApps);
            prefs.setStringList(kAllowedApps, {});
        }
        co_return QStringList{};
    }
    QStringList apps;
    QSet<QString> seen;
    // The comparison is case-sensitive and made after trimming: [" a ", "", "a", "B"] gives ["a",
    // "B"]. The cleaned list is not written back.
    for (const QString &entry : *stored) {
        const QString name = entry.trimmed();
        if (name.isEmpty() || seen.contains(name)) continue;
        seen.insert(name);
        apps.append(name);
    }
    co_return apps;
}

QCoro::Task<bool> VeldraSettingsPrefs::getAutoReconnectLast() {
    co_return readBool(kAutoReconnectLast, true);
}
QCoro::Task<void> VeldraSettingsPrefs::setAutoReconnectLast(bool value) {
    Platform::prefs().setBool(kAutoReconnectLast, value);
    // Without a co_return the function would not be a coroutine and would have to build its task
    // itself.
    co_return;
}

QCoro::Task<std::optional<QString>> VeldraSettingsPrefs::getLastConnectedCountry() {
    co_return readText(kLastConnectedCountry);
}
QCoro::Task<void> VeldraSettingsPrefs::setLastConnectedCountry(QString code) {
    // Only the case is changed: "ES" is stored as "es", and a blank code is stored too but reads
    // back as none.
    Platform::prefs().setString(kLastConnectedCountry, code.toLower());
    co_return;
}

QCoro::Task<bool> VeldraSettingsPrefs::getVeldraSendDiagnostics() {
    co_return readBool(kVeldraSendDiagnostics, false);
}
QCoro::Task<void> VeldraSettingsPrefs::setVeldraSendDiagnostics(bool value) {
    Platform::prefs().setBool(kVeldraSendDiagnostics, value);
    co_return;
}
QCoro::Task<bool> VeldraSettingsPrefs::getZorvikSendDiagnostics() {
    co_return readBool(kZorvikSendDiagnostics, false);
}
QCoro::Task<bool> VeldraSettingsPrefs::getInvitedSendDiagnostics() {
    co_return readBool(kInvitedSendDiagnostics, false);
}
QCoro::Task<void> VeldraSettingsPrefs::setInvitedSendDiagnostics(bool value) {
    Platform::prefs().setBool(kInvitedSendDiagnostics, value);
    co_return;
}

QCoro::Task<bool> VeldraSettingsPrefs::getQueltaSplitTunnel() {
    co_return readBool(kQueltaSplitTunnel, false);
}
QCoro::Task<bool> VeldraSettingsPrefs::getInvitedSplitTunnel() {
    co_return readBool(kInvitedSplitTunnel, false);
}
QCoro::Task<void> VeldraSettingsPrefs::setInvitedSplitTunnel(bool value) {
    Platform::prefs().setBool(kInvitedSplitTunnel, value);
    co_return;
}

QCoro::Task<std::optional<QString>> VeldraSettingsPrefs::getInvitedServerIp() {
    co_return readText(kInvitedServerIp);
}
QCoro::Task<void> VeldraSettingsPrefs::setInvitedServerIp(std::optional<QString> ip) {
    // Only blankness is checked here, not whether the text is a valid address.
    if (ip && !ip->trimmed().isEmpty())
        Platform::prefs().setString(kInvitedServerIp, ip->trimmed());
    else
        Platform::prefs().remove(kInvitedServerIp);
    co_return;
}

/*
 * Asks the dashboard to connect when the computer moves to an online network that the saved list
 * does not trust. Each report runs through a chain of checks in onReport(), where m_last tells a
 * real change from a repeated announcement. start() subscribes to the reports and feeds in the
 * first one itself; without a dashboard named by follow() no connection is asked for. The settings
 * live in the preferences and announce their changes through the single instance.
 */
#include "system/network_protection.h"

#include "core/preferences_store.h"
#include "platform/platform.h"
#include "support/app_log_service.h"
#include "system/desktop_control.h"

namespace {
const QString kTag = QStringLiteral("Network");
const QString kEnabledKey = QStringLiteral("network_protection_enabled");
const QString kTrustedKey = QStringLiteral("network_protection_trusted");

// Trimmed, without blanks or repeats, in the given order.
QStringList clean(const QStringList &names) {
    // For example " Home ", "", "Home", "home" gives "Home", "home": the comparison is
    // case-sensitive.
    QStringList out;
    for (const QString &entry : names) {
        const QString name = entry.trimmed();
        if (!name.isEmpty() && !out.contains(name)) out.append(name);
    }
    return out;
}
} // namespace

NetworkProtection &NetworkProtection::instance() {
    static NetworkProtection protection;
    return protection;
}

void NetworkProtection::start() {
    if (m_started) return;
    m_started = true;
    m_sub = Platform::activeNetwork().changes().listen([this](const bool &) { onReport(); }, this);
    // Makes the network present at start the one to compare with, so the next different one counts
    // as a change.
    onReport();
}

void NetworkProtection::follow(QObject *owner) {
    m_follower = owner;
}

bool NetworkProtection::available() const {
    return m_started && Platform::activeNetwork().available();
}

ActiveNetwork NetworkProtection::network() const {
    return available() ? Platform::activeNetwork().network() : ActiveNetwork{};
}

std::optional<QString> NetworkProtection::trustedBy(const ActiveNetwork &network,
                                                    const QStringList &trusted) {
    if (!network.online()) return std::nullopt;
    for (const QString &entry : trusted) {
        const QString name = entry.trimmed();
        if (name.isEmpty()) continue;
        // The Wi-Fi name counts only on Wi-Fi, the connection name on any kind of network.
        if ((network.wifi() && name == network.ssid) || name == network.name) return name;
    }
    return std::nullopt;
}

bool NetworkProtection::enabled() {
    return Platform::prefs().getBool(kEnabledKey).value_or(false);
}

void NetworkProtection::setEnabled(bool on) {
    Platform::prefs().setBool(kEnabledKey, on);
    emit instance().changed();
}

QStringList NetworkProtection::trusted() {
    return clean(Platform::prefs().getStringList(kTrustedKey).value_or(QStringList()));
}

void NetworkProtection::setTrusted(const QStringList &names) {
    Platform::prefs().setStringList(kTrustedKey, clean(names));
    emit instance().changed();
}

void NetworkProtection::onReport() {
    const bool known = Platform::activeNetwork().available();
    // Sent before the checks below, so listeners also hear that the watcher has become
    // unavailable.
    emit changed();
    // Unknown is not a change: the network before NetworkManager went is
    // still the one to compare with when it comes back.
    if (!known) return;
    const ActiveNetwork now = Platform::activeNetwork().network();
    const bool first = !m_last.has_value();
    if (!first && *m_last == now) return;
    // Stored before the remaining checks: a network joined while the protection is off is not
    // acted on when it is switched on later. Offline is stored too, so leaving a network and
    // joining the same one again differs from m_last and acts.
    m_last = now;
    if (first || !now.online()) return;

    const QString shown = now.wifi() && !now.ssid.isEmpty() ? now.ssid : now.name;
    if (!enabled()) return;
    if (const auto entry = trustedBy(now, trusted())) {
        AppLogService::i(
            kTag, QStringLiteral("Joined a trusted network (%1): the tunnel stays as it is").arg(shown));
        return;
    }
    // DesktopControl may hold a plan although no dashboard asked to follow the network; the change
    // is then left alone.
    if (!m_follower) return;
    AppLogService::i(kTag, QStringLiteral("Joined an untrusted network (%1): connecting").arg(shown));
    DesktopControl::instance().connectTunnel();
}

void NetworkProtection::resetForTests() {
    m_sub.cancel();
    m_started = false;
    // The next report counts as a first one again, which does not connect.
    m_last.reset();
    m_follower = nullptr;
}

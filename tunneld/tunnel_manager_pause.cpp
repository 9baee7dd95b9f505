// The pause of a block for a sign-in page, and the protection check's
// measurements: the parts of TunnelManager that the client's captive portal
// notice and its protection check ask for.
#include "netlink.h"
#include "protection_probe.h"
#include "timing.h"
#include "tunnel_manager.h"

#include <QJsonArray>
#include <QThread>

#include <sys/socket.h>

namespace tunneld {

namespace {
// A rule ahead of the tunnel's (31001) and the back end's (30999): every
// packet looks at the main table first, so everything goes direct again,
// while the block's or the waiting tunnel's own routing stays as it is
// underneath (the first handshake needs no other change than this rule's
// removal).
constexpr int kPauseRulePriority = 30998;

QByteArray pauseRule(bool add) {
    return QByteArray(add ? "rule add" : "rule del") + " table main priority " +
           QByteArray::number(kPauseRulePriority) + '\n';
}
} // namespace

std::optional<TunnelManager::Failure> TunnelManager::pauseBlock(int ms) {
    if (ms < timing::kMinPauseMs || ms > timing::kMaxPauseMs)
        return Failure{QStringLiteral("bad_request"), QStringLiteral("a pause lasts from %1 to %2 s")
                                                          .arg(timing::kMinPauseMs / 1000)
                                                          .arg(timing::kMaxPauseMs / 1000)};
    if (!m_blockWanted || (m_state != State::Blocked && m_state != State::Connecting))
        return Failure{
            QStringLiteral("not_blocking"),
            QStringLiteral("no block to pause: there is one only while a full tunnel is wanted and "
                           "has no handshake")};
    const bool again = m_pauseTimer.isActive();
    if (!again) {
        for (const int family : {AF_INET, AF_INET6}) {
            netlink::runBatch(family, pauseRule(false), true);
            if (const auto err = netlink::runBatch(family, pauseRule(true))) {
                removePauseRules();
                return Failure{QStringLiteral("pause_failed"), *err};
            }
        }
    }
    // The wanted block itself (the state file) is untouched: a helper killed
    // during the pause starts again with the block, not with the pause.
    m_pauseTimer.start(ms);
    reopenIfPaused();
    qWarning("block paused for %d s%s to reach a sign-in page: traffic goes direct until then, or until the "
             "tunnel hand-shakes",
             ms / 1000, again ? " (again)" : "");
    emit statusChanged(statusText(), m_state == State::Blocked);
    return std::nullopt;
}

void TunnelManager::resumeBlock(const QString &why) {
    if (m_pauseTimer.isActive()) endPause(true, why);
}

void TunnelManager::endPause(bool restore, const QString &why) {
    m_pauseTimer.stop();
    // The firewall first: the rule's removal then meets the block, never the LAN.
    if (restore) {
        if (auto err = m_routing.applyFirewall(firewallPlan(m_state == State::Blocked)))
            qCritical("could not put the block back: %s", qPrintable(*err));
    }
    removePauseRules();
    qWarning("%s: the pause for a sign-in page is over%s", qPrintable(why),
             restore ? ", the block holds again" : "");
    emit statusChanged(statusText(), m_state == State::Blocked);
}

void TunnelManager::reopenIfPaused() {
    if (!m_pauseTimer.isActive()) return;
    if (!m_blockWanted) {
        endPause(false, QStringLiteral("a split tunnel has no block"));
        return;
    }
    // Only the marks and the guard of the tunnel's addresses, as for a split tunnel.
    FirewallPlan open;
    open.guardAddresses = m_guardAddresses;
    if (auto err = m_routing.applyFirewall(open)) {
        qWarning("the pause could not open the firewall: %s", qPrintable(*err));
        endPause(true, QStringLiteral("the firewall refused the pause"));
    }
}

void TunnelManager::removePauseRules() {
    QByteArray checkRule = "rule del fwmark " + QByteArray::number(protection::kProbeMark) +
                           " table main priority " + QByteArray::number(protection::kProbeRulePriority) +
                           '\n';
    for (const int family : {AF_INET, AF_INET6}) {
        netlink::runBatch(family, pauseRule(false), true);
        netlink::runBatch(family, checkRule, true);
    }
}

qint64 TunnelManager::pauseRemainingMs() const {
    return m_pauseTimer.isActive() ? qMax(1, m_pauseTimer.remainingTime()) : 0;
}

bool TunnelManager::checkProtection(QObject *context, std::function<void(const QJsonObject &)> done) {
    m_checks.removeAll(nullptr);
    if (m_checks.size() >= kMaxChecks) return false;
    QJsonObject o;
    o.insert(QStringLiteral("interface"), m_opt.ifname);
    // A packet outside the tunnel is expected to be stopped only while a full
    // tunnel is wanted and not paused; a split tunnel sends everything else
    // direct on purpose.
    if (m_blockWanted && !m_pauseTimer.isActive())
        o.insert(QStringLiteral("firewall"), protection::probeFirewall());
    if (m_config && (m_state == State::Connecting || m_state == State::Connected)) {
        o.insert(QStringLiteral("routes"), protection::probeRoutes(m_config->splitRoutes()));
        // What the measurements are held against: the server's address and
        // the networks the tunnel is meant to carry.
        QJsonArray endpoints, allowed;
        for (const PeerConfig &peer : m_config->peers) {
            if (!peer.endpoint.isEmpty()) endpoints.append(peer.endpoint);
            for (const Cidr &c : peer.allowedIps)
                allowed.append(c.text());
        }
        o.insert(QStringLiteral("endpoints"), endpoints);
        o.insert(QStringLiteral("allowedIps"), allowed);
    }
    // The firewall and the routes answer at once; the DNS questions wait for
    // their answers (up to 1.5 s) on a thread of their own.
    auto dns = std::make_shared<QJsonArray>();
    QThread *worker = QThread::create([dns, resolvConf = m_opt.resolvConf, port = m_opt.checkDnsPort] {
        *dns = protection::probeDns(resolvConf, timing::kCheckDnsMs, port);
    });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    connect(worker, &QThread::finished, context, [o, dns, done = std::move(done)]() mutable {
        o.insert(QStringLiteral("dns"), *dns);
        done(o);
    });
    m_checks.append(worker);
    worker->start();
    return true;
}

} // namespace tunneld

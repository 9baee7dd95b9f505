#include "platform/linux/network_information_watcher.h"

#include <QNetworkInformation>

void NetworkInformationWatcher::ensureLoaded() const {
    // Loaded on first use, not at start-up: the back end is a plug-in and,
    // with glib, a network monitor that only a dashboard asks about.
    if (m_tried) return;
    m_tried = true;
    m_loaded = QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability);
    if (!m_loaded) return;
    auto *info = QNetworkInformation::instance();
    auto *self = const_cast<NetworkInformationWatcher *>(this);
    auto publish = [self] { self->m_changes.publish(self->kinds()); };
    connect(info, &QNetworkInformation::reachabilityChanged, self, publish);
    connect(info, &QNetworkInformation::transportMediumChanged, self, publish);
}

Broadcast<QList<NetworkKind>> &NetworkInformationWatcher::changes() {
    ensureLoaded();
    return m_changes;
}

QList<NetworkKind> NetworkInformationWatcher::kinds() const {
    ensureLoaded();
    if (!m_loaded) return {NetworkKind::other}; // unknown: do not claim "offline" without evidence
    auto *info = QNetworkInformation::instance();
    const auto r = info->reachability();
    if (r == QNetworkInformation::Reachability::Disconnected) return {NetworkKind::none};
    switch (info->transportMedium()) {
    case QNetworkInformation::TransportMedium::Ethernet:
        return {NetworkKind::ethernet};
    case QNetworkInformation::TransportMedium::WiFi:
        return {NetworkKind::wifi};
    case QNetworkInformation::TransportMedium::Cellular:
        return {NetworkKind::mobile};
    case QNetworkInformation::TransportMedium::Bluetooth:
        return {NetworkKind::bluetooth};
    default:
        return {NetworkKind::other};
    }
}

/*
 * Translates Qt's reachability and transport medium into the application's NetworkKind list. Both
 * change signals lead to the same lambda, which reads the current state afresh through kinds() and
 * publishes it, so a switch that alters both values can publish twice.
 */
#include "platform/linux/network_information_watcher.h"

#include <QNetworkInformation>

NetworkInformationWatcher::NetworkInformationWatcher() {
    m_loaded = QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability);
    if (!m_loaded) return;
    auto *info = QNetworkInformation::instance();
    auto publish = [this] { m_changes.publish(kinds()); };
    connect(info, &QNetworkInformation::reachabilityChanged, this, publish);
    connect(info, &QNetworkInformation::transportMediumChanged, this, publish);
}

QList<NetworkKind> NetworkInformationWatcher::kinds() const {
    if (!m_loaded) return {NetworkKind::other}; // unknown: do not claim "offline" without evidence
    auto *info = QNetworkInformation::instance();
    const auto r = info->reachability();
    if (r == QNetworkInformation::Reachability::Disconnected) return {NetworkKind::none};
    // Only Disconnected counts as offline. Any other reachability, even Unknown or Local, is
    // reported by its medium, and an unrecognised medium becomes `other`, not `none`.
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

#pragma once

#include "platform/connectivity_watcher.h"

#include <QObject>

// Linux: QNetworkInformation loaded by its Reachability feature (there is no
// NetworkManager on every machine). Disconnected → [none]; the transport kind
// is rarely known, so a reachable network is reported as "other" unless Qt
// knows better.
class NetworkInformationWatcher : public QObject, public ConnectivityWatcher {
    Q_OBJECT
public:
    QList<NetworkKind> kinds() const override;
    Broadcast<QList<NetworkKind>> &changes() override;

private:
    void ensureLoaded() const;
    mutable bool m_tried = false;
    mutable bool m_loaded = false;
    Broadcast<QList<NetworkKind>> m_changes{Delivery::Immediate, true};
};

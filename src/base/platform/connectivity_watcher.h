#pragma once

#include "core/observable.h"

#include <QList>
#include <QString>

// The operating system's view of the network: the list of active network
// kinds ("none" when offline) and its changes. Only a cheap first hint; the
// real answer is the HTTP probe.
enum class NetworkKind { none, wifi, ethernet, mobile, vpn, bluetooth, other };

QString networkKindName(NetworkKind k);

class ConnectivityWatcher {
public:
    virtual ~ConnectivityWatcher() = default;
    virtual QList<NetworkKind> kinds() const = 0;
    virtual Broadcast<QList<NetworkKind>> &changes() = 0;
};

// A watcher whose state tests set by hand.
class ManualConnectivityWatcher : public ConnectivityWatcher {
public:
    QList<NetworkKind> kinds() const override { return m_kinds; }
    Broadcast<QList<NetworkKind>> &changes() override { return m_changes; }
    void setKinds(QList<NetworkKind> k) {
        m_kinds = std::move(k);
        m_changes.publish(m_kinds);
    }

private:
    QList<NetworkKind> m_kinds{NetworkKind::ethernet};
    Broadcast<QList<NetworkKind>> m_changes;
};

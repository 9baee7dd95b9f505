#pragma once

#include "core/observable.h"

#include <QString>

// The network the computer is on, as the system's network manager names it:
// the primary connection's name ("Home", "Wired connection 1"), its kind and,
// for Wi-Fi, the network's SSID. An empty name means no network.
struct ActiveNetwork {
    QString name;
    QString kind; // the manager's own word: "802-11-wireless", "802-3-ethernet", "gsm", …
    QString ssid; // Wi-Fi only
    bool wifi() const { return kind == QLatin1String("802-11-wireless"); }
    bool online() const { return !name.isEmpty(); }
    bool operator==(const ActiveNetwork &) const = default;
};

// Reports the active network and its changes. `available()` is false while
// no network manager answers (none installed, no system bus): then nobody
// knows which network this is, and `network()` says nothing.
class ActiveNetworkWatcher {
public:
    virtual ~ActiveNetworkWatcher() = default;
    virtual bool available() const = 0;
    virtual ActiveNetwork network() const = 0;
    // After every change of `available()` or `network()`.
    virtual Broadcast<bool> &changes() = 0;
};

// Where there is no network manager to ask.
class NoActiveNetworkWatcher : public ActiveNetworkWatcher {
public:
    bool available() const override { return false; }
    ActiveNetwork network() const override { return {}; }
    Broadcast<bool> &changes() override { return m_changes; }

private:
    Broadcast<bool> m_changes;
};

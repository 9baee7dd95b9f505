#pragma once

#include "core/observable.h"
#include "platform/active_network_watcher.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <optional>

// Protection that follows the network: when the computer joins a network the
// user has not marked as trusted, the dashboard on screen connects by itself
// (the Veldra plan to its last country, the invited plan to its
// configuration); on a trusted network the tunnel stays as the user left it.
//
// Only a change of network acts. A user who disconnects by hand on an
// untrusted network stays disconnected until the computer joins a network
// again (another one, or the same after being offline); NetworkManager's
// other announcements, and our own tunnel becoming its primary connection
// and going again, are no change. At start the plan's own "reconnect at
// start" decides; the first network seen is where the computer already is.
// Without NetworkManager nothing acts: nobody knows which network this is.
//
// Preferences: "network_protection_enabled" (bool, default false) and
// "network_protection_trusted" (list of Wi-Fi names or connection names).
class NetworkProtection : public QObject {
    Q_OBJECT
public:
    static NetworkProtection &instance();

    // Follows the platform's network watcher from now on (once).
    void start();
    // The dashboard whose plan connects by itself; it stays until `owner`
    // is destroyed. Connecting goes through DesktopControl, the dashboard's
    // own connect.
    void follow(QObject *owner);

    bool available() const;
    ActiveNetwork network() const;
    // The entry of the list that trusts `network`, if any: its Wi-Fi name or
    // its connection name, exactly (blanks around an entry do not count).
    static std::optional<QString> trustedBy(const ActiveNetwork &network, const QStringList &trusted);

    static bool enabled();
    static void setEnabled(bool on);
    // Trimmed, without blanks or repeats, in the user's order.
    static QStringList trusted();
    static void setTrusted(const QStringList &names);

    void resetForTests();

signals:
    // The network, its availability or the settings changed.
    void changed();

private:
    NetworkProtection() = default;
    void onReport();

    bool m_started = false;
    Subscription m_sub;
    // The last network the computer was on (offline included); none before
    // the first report.
    std::optional<ActiveNetwork> m_last;
    QPointer<QObject> m_follower;
};

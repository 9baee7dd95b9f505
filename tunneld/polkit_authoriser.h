#pragma once

#include "protocol.h"

#include <QObject>
#include <QString>

#include <functional>

namespace tunneld {

// Asks polkit whether a peer outside the allowed users and groups may use
// the helper: the action "net.quelta.tunneld.manage", for the peer's process
// as polkit identifies it (pid, start time and uid), over the system bus.
// polkit's defaults let the user of the active local session in without a
// password and anybody else only as an administrator; the helper never
// starts an authentication dialog itself (no user interaction), so "only as
// an administrator" is a refusal here and the group is the way for them.
class PolkitAuthoriser : public QObject {
    Q_OBJECT
public:
    static constexpr const char *kActionId = "net.quelta.tunneld.manage";

    struct Verdict {
        bool allowed = false;
        // Why not, in words for the log and the client; empty when allowed.
        QString reason;
    };
    using Callback = std::function<void(const Verdict &)>;

    explicit PolkitAuthoriser(int replyTimeoutMs, QObject *parent = nullptr);

    // `acceptedAtTicks`: the boot clock in clock ticks when the connection was
    // accepted. The callback runs later, from the event loop, exactly once
    // (unless this object is destroyed first).
    void check(const PeerCredentials &peer, quint64 acceptedAtTicks, Callback done);

    // The boot clock in clock ticks, the unit of a process's start time.
    static quint64 bootTicksNow();

private:
    int m_timeoutMs;
};

// The start time (clock ticks after boot) of process `pid` if it still runs
// with effective uid `uid` and started no later than `notAfterTicks`: the
// process that connected, not a later one that was given its recycled pid.
std::optional<quint64> processStartTime(pid_t pid, uid_t uid, quint64 notAfterTicks);

} // namespace tunneld

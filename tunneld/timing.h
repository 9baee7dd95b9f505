#pragma once

// Every time constant of the helper, in milliseconds.
namespace tunneld::timing {

// wireguard-go: start, its control socket (~5 ms here), stop.
inline constexpr int kChildStartMs = 3000;
inline constexpr int kUapiSocketWaitMs = 3000;
inline constexpr int kUapiReplyMs = 1000;
inline constexpr int kChildStopMs = 1500;

// Handshake polling: every 2 ms for the first second after a connect (a
// poll is one request in process; the first handshake comes a few
// milliseconds after the routes), then every 250 ms until the first
// handshake, then every 5 s while connected: only the handshake's age is
// left to look at (a handshake is stale after 195 s at the earliest); the
// interface, the routing, the firewall and resolv.conf are announced by the
// kernel when they change.
inline constexpr int kFastPollMs = 2;
inline constexpr int kFastPollCount = 500;
inline constexpr int kPollConnectingMs = 250;
inline constexpr int kPollConnectedMs = 5000;

// How often the helper checks that its firewall table is still loaded
// (an nftables restart or `nft flush ruleset` removes it): nftables tells it
// of every deleted table, chain or rule at once; the check every 30 s only
// covers a lost notification. Without notifications (the kernel refused the
// subscription) it checks every second.
inline constexpr int kFirewallWatchMs = 1000;
inline constexpr int kFirewallWatchNotifiedMs = 30000;

// `--cleanup`: how long it waits for a stopping helper to let go of the
// state directory.
inline constexpr int kCleanupLockWaitMs = 20000;

// Clients: a connection that sends nothing for this long is closed
// (subscribers excepted).
inline constexpr int kIdleClientMs = 30000;
// A pause of a block for a sign-in page: long enough to fill in a hotel's
// form, short enough that a forgotten pause does not leave the machine open
// for long. The helper's own timer ends it.
inline constexpr int kMinPauseMs = 5000;
inline constexpr int kMaxPauseMs = 600000;
// The protection check's DNS questions: all servers are asked at once and
// their answers awaited together, at most this long (the helper serves
// nothing else meanwhile).
inline constexpr int kCheckDnsMs = 1500;
// A refused client gets its answer, then the connection closes this much later.
inline constexpr int kRefusedLingerMs = 500;

} // namespace tunneld::timing

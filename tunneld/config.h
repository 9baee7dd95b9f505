#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

// The tunnel configuration the helper accepts, and the one parser that turns
// a client's text into it. The helper never passes the client's text on: it
// validates every field and builds WireGuard's configuration and the routing
// from these fields only. Anything it does not know is refused as a
// whole, because wg-quick style keys (PostUp, SaveConfig, Table, FwMark, …)
// would let the text run commands as root or pick routing tables.

namespace tunneld {

// Limits that keep a hostile text from costing memory or routing entries.
inline constexpr int kMaxConfigBytes = 16 * 1024;
inline constexpr int kMaxLineLength = 4096;
inline constexpr int kMaxAddresses = 16;
inline constexpr int kMaxDnsServers = 8;
inline constexpr int kMaxPeers = 16;
inline constexpr int kMaxAllowedIps = 256;
inline constexpr int kMinMtu = 1280;
inline constexpr int kMaxMtu = 1500;
inline constexpr int kDefaultMtu = 1420;
// "Connected" lasts 180 s + keep-alive + 15 s after a handshake: a longer
// keep-alive would keep a dead tunnel "connected" for hours.
inline constexpr int kMaxKeepalive = 120;

// An address with its prefix length, in canonical text form.
struct Cidr {
    QString address; // as inet_ntop writes it
    int prefix = 0;
    bool v6 = false;

    QString text() const { return address + QLatin1Char('/') + QString::number(prefix); }
    bool isDefaultRoute() const { return prefix == 0; }
    // The network itself: host bits cleared ("10.1.2.3/24" -> "10.1.2.0/24").
    Cidr masked() const;
    // 127.0.0.0/8, ::1 (and IPv4-mapped loopback).
    bool isLoopback() const;
    // 169.254.0.0/16, fe80::/10.
    bool isLinkLocal() const;
    // Multicast, the unspecified address.
    bool isMulticastOrUnspecified() const;
    bool operator==(const Cidr &) const = default;

    // "10.0.0.1/24", "fd00::1/64", or a bare address (host prefix). Strict:
    // inet_pton forms only, no zone ids, prefix within the family's range.
    static std::optional<Cidr> parse(const QString &text);
};

struct PeerConfig {
    QString publicKey;
    QString presharedKey; // empty when absent
    QString endpoint;     // empty when absent; "host:port" or "[v6]:port"
    QList<Cidr> allowedIps;
    int persistentKeepalive = 0;
};

struct TunnelConfig {
    QString privateKey;
    QList<Cidr> addresses;
    QStringList dns;
    int mtu = kDefaultMtu;
    std::optional<int> listenPort;
    QList<PeerConfig> peers;

    // A peer routes the whole IPv4 / IPv6 internet through the tunnel.
    bool fullTunnel4() const;
    bool fullTunnel6() const;
    // Every non-default AllowedIPs prefix, without repeats: each gets its own
    // route on the tunnel interface.
    QList<Cidr> splitRoutes() const;
    // The longest keep-alive of the peers (0 when none): part of the
    // "handshake is still fresh" limit.
    int maxKeepalive() const;
};

// Why a configuration was refused. The message names the key or line but
// never repeats a key's value.
struct ConfigError {
    QString message;
    int line = 0; // 1-based, 0 when it concerns the whole text
    QString key;  // canonical key name when one is concerned
    QVariantMap details() const;
};

struct ParseResult {
    std::optional<TunnelConfig> config;
    std::optional<ConfigError> error;
};

ParseResult parseConfig(const QString &text);

// Addresses a client declares with a connect (its back end, its resolver):
// single host addresses, canonical, at most `max`; none of loopback,
// link-local, multicast or unspecified. None when any entry is refused.
std::optional<QStringList> parseHostAddresses(const QStringList &items, int max);

// Building blocks, exposed for tests.
bool isValidKey(const QString &base64);
bool isValidEndpoint(const QString &endpoint);
bool isValidInterfaceName(const QString &name);

// The configuration as `wg setconf IFACE /dev/stdin` reads it: what the
// helper hands WireGuard, in the form a person checks (the helper itself
// sends the same fields by netlink or over wireguard-go's control socket,
// wg_device.h). `fwmark` 0 leaves the mark unset.
QByteArray buildSetconfText(const TunnelConfig &config, quint32 fwmark);

} // namespace tunneld

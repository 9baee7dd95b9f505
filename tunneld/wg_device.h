#pragma once

#include "config.h"
#include "wg_status.h"

#include <QByteArray>
#include <QString>

#include <optional>

// The WireGuard device of the tunnel, configured and read in process: the
// kernel module through generic netlink (WG_CMD_SET_DEVICE,
// WG_CMD_GET_DEVICE), wireguard-go through its control socket
// (/run/wireguard/IFACE.sock, "set=1" / "get=1"). Either way the whole
// configuration replaces the previous one (peers included), as
// `wg setconf` does; keys never go to a file, and every buffer that held one
// is wiped.

namespace tunneld {

// The "set=1" request of the control socket, built from validated fields
// only. Endpoints must be addresses already ("198.51.100.1:51820",
// "[2001:db8::1]:51820"): see resolveEndpoints().
QByteArray buildUapiSetText(const TunnelConfig &config, quint32 fwmark);

// Turns every peer's endpoint host name into an address (the first answer of
// the system resolver, as `wg` takes it). The reason on failure.
std::optional<QString> resolveEndpoints(TunnelConfig &config);

// Connects to a Unix socket; -1 when nobody answers there.
int connectUnix(const QString &path, int timeoutMs);

namespace wgdevice {
// Replaces the device's configuration. The reason on failure (never a key).
std::optional<QString> configureKernel(const QString &ifname, const TunnelConfig &config, quint32 fwmark);
std::optional<QString> configureUserspace(const QString &socketPath, const TunnelConfig &config,
                                          quint32 fwmark);
// Newest handshake and counters; none when the device does not answer.
std::optional<WgSample> readKernel(const QString &ifname);
std::optional<WgSample> readUserspace(const QString &socketPath);
} // namespace wgdevice

} // namespace tunneld

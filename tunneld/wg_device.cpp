/*
 * Hands a tunnel's configuration to WireGuard and reads its counters back, over one of two
 * transports: wireguard-go's text protocol on a Unix socket, or generic netlink to the kernel
 * module. Host names in endpoints have to go through resolveEndpoints() first, because the netlink
 * path takes nothing but numeric addresses. Both ways of configuring replace the whole peer list,
 * so the device ends up with the peers of the given configuration and no older ones. Both ways of
 * reading yield the same WgSample. Each call opens its own socket and keeps no state for the next
 * one.
 */
#include "wg_device.h"

#include "netlink.h"
#include "timing.h"

#include <QFile>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <limits>
#include <linux/genetlink.h>
#include <linux/time_types.h>
#include <linux/wireguard.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <vector>

namespace tunneld {

namespace {

// The host and port of a validated endpoint ("host:port", "[v6]:port").
std::pair<QByteArray, QByteArray> splitEndpoint(const QString &endpoint) {
    // The last colon is the one before the port, even when the host is an IPv6 address full of
    // colons. "[::1]:51820" splits at index 5 into "[::1]" and "51820", and dropping the brackets
    // leaves "::1". The endpoint must contain a port, since no check is made here.
    const int colon = endpoint.lastIndexOf(QLatin1Char(':'));
    QString host = endpoint.left(colon);
    if (host.startsWith(QLatin1Char('['))) host = host.mid(1, host.size() - 2);
    return {host.toLatin1(), endpoint.mid(colon + 1).toLatin1()};
}

// An address endpoint as a socket address; false for anything else.
bool endpointAddress(const QString &endpoint, sockaddr_storage &out) {
    const auto [host, port] = splitEndpoint(endpoint);
    bool ok = false;
    const uint p = port.toUInt(&ok);
    // toUInt() accepts values beyond 16 bits, so the range is checked before the casts to uint16_t
    // below could truncate it.
    if (!ok || p == 0 || p > 65535) return false;
    // Clears the fields that are not set below, such as the IPv6 flow label and scope, which would
    // otherwise reach the kernel as stack garbage.
    std::memset(&out, 0, sizeof out);
    auto *in4 = reinterpret_cast<sockaddr_in *>(&out);
    // inet_pton() parses numeric addresses only and never asks DNS, so a host name fails both
    // attempts and ends in the false below. resolveEndpoints() relies on that to tell names from
    // addresses.
    if (inet_pton(AF_INET, host.constData(), &in4->sin_addr) == 1) {
        in4->sin_family = AF_INET;
        in4->sin_port = htons(static_cast<uint16_t>(p));
        return true;
    }
    auto *in6 = reinterpret_cast<sockaddr_in6 *>(&out);
    if (inet_pton(AF_INET6, host.constData(), &in6->sin6_addr) == 1) {
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(static_cast<uint16_t>(p));
        return true;
    }
    return false;
}

// A validated base64 key as its 32 bytes (the caller wipes them).
QByteArray keyBytes(const QString &base64) {
    return QByteArray::fromBase64(base64.toLatin1());
}

// Overwrites the bytes before releasing them. data() detaches a QByteArray that shares its buffer,
// and then only the fresh copy would be zeroed, so `b` has to be the sole owner of its data.
void wipe(QByteArray &b) {
    std::memset(b.data(), 0, static_cast<size_t>(b.size()));
    b.clear();
}

// Adds WireGuard's counters of one peer (a nest of WGDEVICE_A_PEERS) to `s`.
void addPeer(const nlattr *peer, WgSample &s) {
    netlink::forEachNested(peer, [&s](const nlattr *a) {
        switch (mnl_attr_get_type(a)) {
        case WGPEER_A_LAST_HANDSHAKE_TIME:
            // The payload is copied out rather than read in place: netlink aligns attributes to 4
            // bytes, less than the 64-bit fields of the timespec may need. A payload of another
            // size is ignored.
            if (mnl_attr_get_payload_len(a) == sizeof(__kernel_timespec)) {
                __kernel_timespec ts;
                std::memcpy(&ts, mnl_attr_get_payload(a), sizeof ts);
                // With several peers the sample keeps the most recent handshake, while the byte
                // counters below are summed.
                if (ts.tv_sec > s.lastHandshakeSec) s.lastHandshakeSec = ts.tv_sec;
            }
            break;
        case WGPEER_A_RX_BYTES:
        case WGPEER_A_TX_BYTES:
            if (mnl_attr_validate(a, MNL_TYPE_U64) >= 0) {
                const quint64 v = mnl_attr_get_u64(a);
                qint64 &sum = mnl_attr_get_type(a) == WGPEER_A_RX_BYTES ? s.rxBytes : s.txBytes;
                // Stops at the largest value rather than wrapping to a negative figure.
                constexpr quint64 kMax = static_cast<quint64>(std::numeric_limits<qint64>::max());
                // The comparison is made on the room that is left, so it cannot overflow itself.
                // With a sum 5 below the maximum and v = 10, 10 > 5 holds and the sum becomes the
                // maximum; with v = 3 it is added normally. The cast needs a sum that is not
                // negative, which this clamping preserves.
                sum = v > kMax - static_cast<quint64>(sum) ? std::numeric_limits<qint64>::max()
                                                           : sum + static_cast<qint64>(v);
            }
            break;
        default:
            break;
        }
    });
}

// The id of the "wireguard" generic netlink family; 0 when the kernel has none.
quint16 wireguardFamily(netlink::Socket &s) {
    std::vector<char> buf(MNL_SOCKET_BUFFER_SIZE);
    nlmsghdr *nlh = mnl_nlmsg_put_header(buf.data());
    // The kernel assigns family ids at registration, so the id has to be asked for by name from
    // the generic netlink controller, whose own id is fixed.
    nlh->nlmsg_type = GENL_ID_CTRL;
    auto *g = static_cast<genlmsghdr *>(mnl_nlmsg_put_extra_header(nlh, sizeof(genlmsghdr)));
    g->cmd = CTRL_CMD_GETFAMILY;
    g->version = 1;
    mnl_attr_put_strz(nlh, CTRL_ATTR_FAMILY_NAME, WG_GENL_NAME);
    quint16 id = 0;
    // The result of the request is not looked at: if it fails, no attribute sets `id` and the 0
    // tells the caller.
    s.request(nlh, [&id](const nlmsghdr *h) {
        netlink::forEachAttribute(h, sizeof(genlmsghdr), [&id](const nlattr *a) {
            if (mnl_attr_get_type(a) == CTRL_ATTR_FAMILY_ID && mnl_attr_validate(a, MNL_TYPE_U16) >= 0)
                id = mnl_attr_get_u16(a);
        });
    });
    return id;
}

// Starts a WireGuard message in `buf` and returns a pointer into it, so the buffer has to outlive
// the message. The netlink flags are still zero here; a caller that needs some sets them
// afterwards, as readKernel() does for its dump.
nlmsghdr *putWireGuardHeader(char *buf, quint16 family, quint8 cmd) {
    nlmsghdr *nlh = mnl_nlmsg_put_header(buf);
    nlh->nlmsg_type = family;
    auto *g = static_cast<genlmsghdr *>(mnl_nlmsg_put_extra_header(nlh, sizeof(genlmsghdr)));
    g->cmd = cmd;
    g->version = WG_GENL_VERSION;
    return nlh;
}

// One UAPI exchange: the request, then the answer up to its empty line.
std::optional<QByteArray> uapiExchange(const QString &socketPath, const QByteArray &request) {
    // The timeout applies to each single read or write, not to the exchange as a whole.
    const int fd = connectUnix(socketPath, timing::kUapiReplyMs);
    if (fd < 0) return std::nullopt;
    qsizetype sent = 0;
    // A stream socket may take only part of the request, so the rest is sent from where the last
    // write stopped.
    while (sent < request.size()) {
        const ssize_t n = ::write(fd, request.constData() + sent, static_cast<size_t>(request.size() - sent));
        if (n <= 0) {
            ::close(fd);
            return std::nullopt;
        }
        sent += n;
    }
    QByteArray reply;
    char buf[4096];
    // The empty line that ends an answer shows up as two newlines in a row. The size cap keeps a
    // peer that never sends it from growing the buffer without end. A timeout or a closed
    // connection also ends the loop, and what has arrived is returned, possibly nothing: nullopt
    // stands only for a failed connect or write.
    while (!reply.endsWith("\n\n") && reply.size() < 1024 * 1024) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        reply.append(buf, n);
    }
    // The answer to a "get" contains the private key, which would otherwise stay on the stack.
    std::memset(buf, 0, sizeof buf);
    ::close(fd);
    return reply;
}

} // namespace

// Returns a connected, blocking stream socket that the caller has to close, or -1 on any failure.
int connectUnix(const QString &path, int timeoutMs) {
    const QByteArray p = QFile::encodeName(path);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // A path as long as sun_path is refused too, because one byte must stay for the terminating
    // zero that the zeroed struct supplies.
    if (p.size() >= static_cast<int>(sizeof addr.sun_path)) return -1;
    std::memcpy(addr.sun_path, p.constData(), static_cast<size_t>(p.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // Whole seconds and the rest in microseconds: 1500 ms becomes 1 s and 500000 µs. A timeout of
    // 0 would mean waiting without limit.
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Replaces each host name in `config` with an address, in place, and leaves empty and numeric
// endpoints alone. getaddrinfo() blocks the calling thread while it waits for DNS. On a failure
// the peers before the failing one are already rewritten.
std::optional<QString> resolveEndpoints(TunnelConfig &config) {
    for (PeerConfig &p : config.peers) {
        sockaddr_storage ss;
        if (p.endpoint.isEmpty() || endpointAddress(p.endpoint, ss)) continue;
        const auto [host, port] = splitEndpoint(p.endpoint);
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_DGRAM;
        hints.ai_protocol = IPPROTO_UDP;
        hints.ai_flags = AI_NUMERICSERV;
        addrinfo *res = nullptr;
        const int rc = getaddrinfo(host.constData(), port.constData(), &hints, &res);
        if (rc != 0 || !res)
            return QStringLiteral("could not resolve the endpoint %1: %2")
                .arg(QString::fromLatin1(host), QString::fromLocal8Bit(gai_strerror(rc)));
        // Only the first result is used, so the resolver's order decides between IPv4 and IPv6.
        char text[INET6_ADDRSTRLEN] = {};
        const bool v6 = res->ai_family == AF_INET6;
        const void *addr =
            v6 ? static_cast<const void *>(&reinterpret_cast<sockaddr_in6 *>(res->ai_addr)->sin6_addr)
               : static_cast<const void *>(&reinterpret_cast<sockaddr_in *>(res->ai_addr)->sin_addr);
        inet_ntop(res->ai_family, addr, text, sizeof text);
        // `addr` points into the result list, so the list may be freed only after inet_ntop() has
        // made the text.
        freeaddrinfo(res);
        // IPv6 gets its brackets back, so that splitEndpoint() can take the new endpoint apart
        // again.
        p.endpoint = v6 ? QStringLiteral("[%1]:%2").arg(QString::fromLatin1(text), QString::fromLatin1(port))
                        : QStringLiteral("%1:%2").arg(QString::fromLatin1(text), QString::fromLatin1(port));
    }
    return std::nullopt;
}

// Writes the configuration as a UAPI "set" request. Keys are base64 in the configuration but hex
// in this protocol. An unset listen port and a zero mark are left out, which leaves the device's
// current values as they are.
QByteArray buildUapiSetText(const TunnelConfig &config, quint32 fwmark) {
    // Every copy of a secret is wiped: the request is built in one buffer
    // the caller wipes, the intermediate bytes here.
    QByteArray out;
    out.reserve(4 * kMaxConfigBytes); // never moved while it holds a key
    const auto appendSecret = [&out](const char *name, const QString &base64) {
        QByteArray key = keyBytes(base64);
        QByteArray hex = key.toHex();
        out.append(name).append('=').append(hex).append('\n');
        wipe(key);
        wipe(hex);
    };
    out += "set=1\n";
    appendSecret("private_key", config.privateKey);
    if (config.listenPort) out += "listen_port=" + QByteArray::number(*config.listenPort) + '\n';
    if (fwmark) out += "fwmark=" + QByteArray::number(fwmark) + '\n';
    out += "replace_peers=true\n";
    for (const PeerConfig &p : config.peers) {
        // A public_key line opens a peer and the lines after it apply to that peer, so it has to
        // come first.
        out += "public_key=" + keyBytes(p.publicKey).toHex() + '\n';
        if (!p.presharedKey.isEmpty()) appendSecret("preshared_key", p.presharedKey);
        if (!p.endpoint.isEmpty()) out += "endpoint=" + p.endpoint.toLatin1() + '\n';
        // Leaving out a zero interval is enough: replace_peers removed the old peers, and a newly
        // added one starts without keepalive.
        if (p.persistentKeepalive > 0)
            out += "persistent_keepalive_interval=" + QByteArray::number(p.persistentKeepalive) + '\n';
        out += "replace_allowed_ips=true\n";
        for (const Cidr &c : p.allowedIps)
            out += "allowed_ip=" + c.text().toLatin1() + '\n';
    }
    return out + '\n';
}

namespace wgdevice {

std::optional<QString> configureUserspace(const QString &socketPath, const TunnelConfig &config,
                                          quint32 fwmark) {
    QByteArray text = buildUapiSetText(config, fwmark);
    auto reply = uapiExchange(socketPath, text);
    // Wiped before the reply is examined, so that the error returns below are covered as well.
    std::memset(text.data(), 0, static_cast<size_t>(text.size()));
    if (!reply) return QStringLiteral("wireguard-go's control socket did not answer");
    // wireguard-go's own message could quote the request: only its errno is reported.
    if (!reply->startsWith("errno=0\n"))
        return QStringLiteral("wireguard-go refused the configuration (%1)")
            .arg(QString::fromLatin1(reply->trimmed().split('\n').value(0).left(40)));
    return std::nullopt;
}

std::optional<WgSample> readUserspace(const QString &socketPath) {
    auto reply = uapiExchange(socketPath, "get=1\n\n");
    if (!reply) return std::nullopt;
    // The counters are taken out first, since the wipe that follows destroys the text they are
    // parsed from.
    const auto sample = parseUapiGet(*reply);
    // The reply holds the private key: wipe it before the buffer is freed.
    std::memset(reply->data(), 0, static_cast<size_t>(reply->size()));
    return sample;
}

// Builds one WG_CMD_SET_DEVICE message with nested lists: the device holds peers, and each peer
// holds its allowed networks. Every nest that is started must be ended in reverse order, because
// ending it is what fills in its length.
std::optional<QString> configureKernel(const QString &ifname, const TunnelConfig &config, quint32 fwmark) {
    netlink::Socket s(NETLINK_GENERIC);
    const quint16 family = s.ok() ? wireguardFamily(s) : 0;
    if (!family) return QStringLiteral("the kernel has no WireGuard netlink family");
    std::vector<char> buf(128 * 1024);
    nlmsghdr *nlh = putWireGuardHeader(buf.data(), family, WG_CMD_SET_DEVICE);
    mnl_attr_put_strz(nlh, WGDEVICE_A_IFNAME, ifname.toLatin1().constData());
    QByteArray key = keyBytes(config.privateKey);
    mnl_attr_put(nlh, WGDEVICE_A_PRIVATE_KEY, static_cast<size_t>(key.size()), key.constData());
    wipe(key);
    if (config.listenPort)
        mnl_attr_put_u16(nlh, WGDEVICE_A_LISTEN_PORT, static_cast<uint16_t>(*config.listenPort));
    if (fwmark) mnl_attr_put_u32(nlh, WGDEVICE_A_FWMARK, fwmark);
    mnl_attr_put_u32(nlh, WGDEVICE_A_FLAGS, WGDEVICE_F_REPLACE_PEERS);
    nlattr *peers = mnl_attr_nest_start(nlh, WGDEVICE_A_PEERS);
    uint16_t index = 0;
    for (const PeerConfig &p : config.peers) {
        nlattr *peer = mnl_attr_nest_start(nlh, index++);
        const QByteArray pub = keyBytes(p.publicKey);
        mnl_attr_put(nlh, WGPEER_A_PUBLIC_KEY, static_cast<size_t>(pub.size()), pub.constData());
        mnl_attr_put_u32(nlh, WGPEER_A_FLAGS, WGPEER_F_REPLACE_ALLOWEDIPS);
        if (!p.presharedKey.isEmpty()) {
            QByteArray psk = keyBytes(p.presharedKey);
            mnl_attr_put(nlh, WGPEER_A_PRESHARED_KEY, static_cast<size_t>(psk.size()), psk.constData());
            wipe(psk);
        }
        if (!p.endpoint.isEmpty()) {
            sockaddr_storage ss;
            // The kernel needs a socket address and resolves no names. The private key is already
            // in the buffer by now, so this early return has to wipe it too.
            if (!endpointAddress(p.endpoint, ss)) {
                std::memset(buf.data(), 0, buf.size());
                return QStringLiteral("an endpoint is not an address");
            }
            mnl_attr_put(nlh, WGPEER_A_ENDPOINT,
                         ss.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in), &ss);
        }
        if (p.persistentKeepalive > 0)
            mnl_attr_put_u16(nlh, WGPEER_A_PERSISTENT_KEEPALIVE_INTERVAL,
                             static_cast<uint16_t>(p.persistentKeepalive));
        nlattr *allowed = mnl_attr_nest_start(nlh, WGPEER_A_ALLOWEDIPS);
        uint16_t ai = 0;
        for (const Cidr &c : p.allowedIps) {
            // Large enough for either family; an IPv4 address fills the first 4 bytes, and only
            // those are sent.
            unsigned char addr[16] = {};
            inet_pton(c.v6 ? AF_INET6 : AF_INET, c.address.toLatin1().constData(), addr);
            nlattr *one = mnl_attr_nest_start(nlh, ai++);
            mnl_attr_put_u16(nlh, WGALLOWEDIP_A_FAMILY, c.v6 ? AF_INET6 : AF_INET);
            mnl_attr_put(nlh, WGALLOWEDIP_A_IPADDR, c.v6 ? 16 : 4, addr);
            mnl_attr_put_u8(nlh, WGALLOWEDIP_A_CIDR_MASK, static_cast<uint8_t>(c.prefix));
            mnl_attr_nest_end(nlh, one);
        }
        mnl_attr_nest_end(nlh, allowed);
        mnl_attr_nest_end(nlh, peer);
    }
    mnl_attr_nest_end(nlh, peers);
    const int err = s.request(nlh);
    // The message holds the private key and the preshared keys, so it is cleared whether or not
    // the kernel accepted it.
    std::memset(buf.data(), 0, buf.size());
    if (err)
        return QStringLiteral("WireGuard refused the configuration: %1")
            .arg(QString::fromLocal8Bit(std::strerror(err)));
    return std::nullopt;
}

std::optional<WgSample> readKernel(const QString &ifname) {
    netlink::Socket s(NETLINK_GENERIC);
    const quint16 family = s.ok() ? wireguardFamily(s) : 0;
    if (!family) return std::nullopt;
    std::vector<char> buf(MNL_SOCKET_BUFFER_SIZE);
    nlmsghdr *nlh = putWireGuardHeader(buf.data(), family, WG_CMD_GET_DEVICE);
    // WireGuard answers this command only as a dump, which is also what lets the reply span
    // several messages.
    nlh->nlmsg_flags = NLM_F_DUMP;
    mnl_attr_put_strz(nlh, WGDEVICE_A_IFNAME, ifname.toLatin1().constData());
    WgSample sample;
    // A device with many peers comes in several messages: each adds its peers.
    const int err = s.request(nlh, [&sample](const nlmsghdr *h) {
        netlink::forEachAttribute(h, sizeof(genlmsghdr), [&sample](const nlattr *a) {
            if (mnl_attr_get_type(a) == WGDEVICE_A_PEERS)
                netlink::forEachNested(a, [&sample](const nlattr *peer) { addPeer(peer, sample); });
        });
    });
    // An error part way through the dump discards the peers already added, so a partial sum is
    // never reported as the total.
    if (err) return std::nullopt;
    return sample;
}

} // namespace wgdevice

} // namespace tunneld

#pragma once

#include <QByteArray>
#include <QString>

#include <libmnl/libmnl.h>

#include <functional>
#include <initializer_list>
#include <optional>

// The helper's netlink layer (on libmnl): requests to the kernel answered
// in process, with no program started. Every request is bounded by a receive
// time-out.

namespace tunneld::netlink {

class Socket {
public:
    // NETLINK_ROUTE, NETLINK_GENERIC, …; ok() is false when the kernel refuses.
    explicit Socket(int bus);
    ~Socket();
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
    bool ok() const { return m_nl != nullptr; }

    // Sends one request (NLM_F_ACK is added; a dump ends with its DONE) and
    // hands every answer to `each`. 0, or the errno of the kernel's error
    // answer (ETIMEDOUT when nothing came back).
    int request(nlmsghdr *nlh, const std::function<void(const nlmsghdr *)> &each = {});

private:
    mnl_socket *m_nl = nullptr;
    unsigned m_portid = 0;
    unsigned m_seq = 0;
};

// The attributes of a message after its `offset` bytes of fixed header, and
// those nested in one attribute (libmnl's loop macros are C only).
template <typename F> void forEachAttribute(const nlmsghdr *h, size_t offset, F &&f) {
    auto *a = static_cast<const nlattr *>(mnl_nlmsg_get_payload_offset(h, offset));
    const auto *end = static_cast<const char *>(mnl_nlmsg_get_payload_tail(h));
    while (mnl_attr_ok(a, static_cast<int>(end - reinterpret_cast<const char *>(a)))) {
        f(a);
        a = mnl_attr_next(a);
    }
}
template <typename F> void forEachNested(const nlattr *nest, F &&f) {
    auto *a = static_cast<const nlattr *>(mnl_attr_get_payload(nest));
    const auto *end = static_cast<const char *>(mnl_attr_get_payload(nest)) + mnl_attr_get_payload_len(nest);
    while (mnl_attr_ok(a, static_cast<int>(end - reinterpret_cast<const char *>(a)))) {
        f(a);
        a = mnl_attr_next(a);
    }
}

// Carries out the `ip -batch` lines that routing.h writes, one request per
// line, in order, over rtnetlink. `family` is that of `ip -4` / `ip -6`
// (AF_UNSPEC: from each line's address; rules without one are IPv4, as with
// `ip`). Like `ip -batch` it stops at the first line the kernel refuses and
// names it; with `force` (as `ip -force -batch`) it goes on and reports
// nothing. Only the grammar routing.h writes is understood: any other line
// is refused before anything is sent.
std::optional<QString> runBatch(int family, const QByteArray &lines, bool force = false);
// The first line runBatch() would refuse to read, if any (nothing is sent).
std::optional<QString> checkBatch(const QByteArray &lines);

// What the kernel holds of the helper's routing in one family: the rule
// "not fwmark TABLE lookup TABLE" at `priority`, the unreachable default of
// `table`, and how many unicast routes of `table` go out on `ifindex`.
struct RoutingState {
    bool markRule = false;
    bool unreachableDefault = false;
    int deviceRoutes = 0;
};
std::optional<RoutingState> readRouting(int family, quint32 table, quint32 priority, unsigned ifindex);

// A non-blocking socket on `bus` that receives the kernel's announcements of
// `groups` (group numbers: RTNLGRP_LINK, NFNLGRP_NFTABLES, …); -1 with errno
// set when the kernel refuses.
int openAnnouncements(int bus, std::initializer_list<unsigned> groups);
// Reads every announcement waiting on `fd` and hands each to `each`. True
// when some were lost (the socket's buffer overflowed): look for yourself.
bool readAnnouncements(int fd, const std::function<void(const nlmsghdr *)> &each);

// Links: a kernel WireGuard interface, its removal, its addresses removed.
// 0 or the errno.
int addWireGuardLink(const QString &ifname);
int deleteLink(const QString &ifname);
int flushAddresses(const QString &ifname);

} // namespace tunneld::netlink

/*
 * Changes and reads the kernel's links, addresses, routes and policy rules over netlink. A batch
 * of `ip`-style text is first split and shape-checked as a whole, then turned line by line into
 * messages that one Socket sends, waiting for the kernel's verdict on one before building the
 * next. Flushing a table or an interface's addresses is a dump whose matches are copied and sent
 * back as deletions. Single calls add or delete a link and read back whether the routing is still
 * in place. Announcements use plain non-blocking sockets of their own, so they never mix with
 * replies to requests. Errors travel as positive errno values until runBatch makes text of them.
 */
#include "netlink.h"

#include <QList>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/fib_rules.h>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <vector>

namespace tunneld::netlink {

namespace {
// Large enough for a dump's datagrams and for the biggest request the
// helper sends (a WireGuard device with every allowed prefix).
constexpr size_t kBufferSize = 64 * 1024;
// This limits the wait for one datagram, not for a whole request: a dump that keeps sending may
// take longer in total.
constexpr int kReplyTimeoutSec = 2;

// A request: its buffer, its netlink header and the fixed header `T` of its
// message family (ifinfomsg, rtmsg, …), zeroed.
template <typename T> struct Message {
    // Must stay declared before nlh, which the constructor initialises from buf.data(). Both
    // pointers lead into this buffer, so a copied Message would still point at its source.
    std::vector<char> buf = std::vector<char>(MNL_SOCKET_BUFFER_SIZE);
    nlmsghdr *nlh = nullptr;
    T *head = nullptr;
    Message(uint16_t type, uint16_t flags) : nlh(mnl_nlmsg_put_header(buf.data())) {
        nlh->nlmsg_type = type;
        nlh->nlmsg_flags = flags;
        head = static_cast<T *>(mnl_nlmsg_put_extra_header(nlh, sizeof(T)));
    }
};
} // namespace

// On failure m_nl stays null, and request() then answers ENOTCONN; callers that skip the check
// still get an error.
Socket::Socket(int bus) {
    m_nl = mnl_socket_open2(bus, SOCK_CLOEXEC);
    if (!m_nl) return;
    timeval tv{kReplyTimeoutSec, 0};
    setsockopt(mnl_socket_get_fd(m_nl), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // The kernel picks the port id, so several sockets can be open in one process. It is read back
    // below because mnl_cb_run checks replies against it.
    if (mnl_socket_bind(m_nl, 0, MNL_SOCKET_AUTOPID) < 0) {
        mnl_socket_close(m_nl);
        m_nl = nullptr;
        return;
    }
    m_portid = mnl_socket_get_portid(m_nl);
}

Socket::~Socket() {
    if (m_nl) mnl_socket_close(m_nl);
}

// Sends one message and reads until the kernel has finished answering. Returns 0 or a positive
// errno. `each` sees the data messages, not the closing acknowledgement, and may be empty when
// only the result matters. What it is given lies in a buffer that is reused and wiped, so anything
// kept must be copied.
int Socket::request(nlmsghdr *nlh, const std::function<void(const nlmsghdr *)> &each) {
    if (!m_nl) return ENOTCONN;
    // Without the acknowledgement flag a successful change would get no answer, and the loop below
    // would wait until the timeout.
    nlh->nlmsg_flags |= NLM_F_REQUEST | NLM_F_ACK;
    // A fresh number for each request: mnl_cb_run compares it with the replies, so a late answer
    // to a request that timed out is not taken for this one's.
    nlh->nlmsg_seq = ++m_seq;
    if (mnl_socket_sendto(m_nl, nlh, nlh->nlmsg_len) < 0) return errno;
    std::vector<char> buf(kBufferSize);
    // libmnl wants a plain C function, so the lambda captures nothing and gets `each` through the
    // data pointer.
    const auto callback = [](const nlmsghdr *h, void *data) -> int {
        const auto *f = static_cast<const std::function<void(const nlmsghdr *)> *>(data);
        if (*f) (*f)(h);
        return MNL_CB_OK;
    };
    for (;;) {
        const ssize_t n = mnl_socket_recvfrom(m_nl, buf.data(), buf.size());
        // EAGAIN on this blocking socket means that SO_RCVTIMEO ran out.
        if (n < 0) return errno == EAGAIN ? ETIMEDOUT : errno;
        const int r = mnl_cb_run(buf.data(), static_cast<size_t>(n), m_seq, m_portid, callback,
                                 const_cast<std::function<void(const nlmsghdr *)> *>(&each));
        // Covers a refusal by the kernel, whose error code libmnl puts in errno, as well as a
        // malformed or mismatched reply. errno is saved before the wipe.
        if (r == MNL_CB_ERROR) {
            const int err = errno;
            std::memset(buf.data(), 0, buf.size());
            return err ? err : EPROTO;
        }
        // Stop means the acknowledgement or the end of a dump was seen. Any other result means
        // more datagrams follow.
        if (r == MNL_CB_STOP) break;
    }
    // Answers may carry keys (a WireGuard device): nothing stays behind.
    std::memset(buf.data(), 0, buf.size());
    return 0;
}

namespace {

// An address in network byte order with its prefix length. Only the first size() bytes count: 4
// for IPv4, 16 for IPv6.
struct Address {
    int family = AF_UNSPEC;
    unsigned char bytes[16] = {};
    int prefix = 0;
    int size() const { return family == AF_INET6 ? 16 : 4; }
};

// "10.0.0.0/24", "fd00::1" (host prefix), "default".
std::optional<Address> parseAddress(const QByteArray &text, int family) {
    Address a;
    if (text == "default") {
        // "default" names no family, so the caller must. The result is the zero address with
        // prefix 0.
        if (family == AF_UNSPEC) return std::nullopt;
        a.family = family;
        return a;
    }
    const int slash = text.indexOf('/');
    const QByteArray host = slash < 0 ? text : text.left(slash);
    a.family = host.contains(':') ? AF_INET6 : AF_INET;
    // A family given by the caller is a demand, not a hint: "fd00::1" in an AF_INET batch is
    // refused.
    if (family != AF_UNSPEC && family != a.family) return std::nullopt;
    if (inet_pton(a.family, host.constData(), a.bytes) != 1) return std::nullopt;
    a.prefix = a.size() * 8;
    if (slash >= 0) {
        bool ok = false;
        a.prefix = text.mid(slash + 1).toInt(&ok);
        if (!ok || a.prefix < 0 || a.prefix > a.size() * 8) return std::nullopt;
    }
    return a;
}

// One `ip` line as words: the object, the verb, flags and keyed values.
struct Line {
    QByteArray object, verb, target;
    QList<QByteArray> flags;
    QList<QPair<QByteArray, QByteArray>> values;
    bool has(const char *flag) const { return flags.contains(flag); }
    // With a repeated key the first value wins.
    std::optional<QByteArray> value(const char *key) const {
        for (const auto &[k, v] : values)
            if (k == key) return v;
        return std::nullopt;
    }
    // Nullopt stands for a missing key and for a value that is not a decimal number alike.
    std::optional<quint32> number(const char *key) const {
        const auto v = value(key);
        if (!v) return std::nullopt;
        bool ok = false;
        const quint32 n = v->toUInt(&ok);
        return ok ? std::optional<quint32>(n) : std::nullopt;
    }
};

std::optional<Line> splitLine(const QByteArray &text) {
    static const QList<QByteArray> keyed = {"dev",      "mtu",    "metric", "table",
                                            "priority", "fwmark", "to",     "suppress_prefixlength"};
    static const QList<QByteArray> bare = {"not", "nodad", "noprefixroute", "up", "unreachable"};
    const QList<QByteArray> words = text.simplified().split(' ');
    if (words.size() < 2) return std::nullopt;
    Line l{words.at(0), words.at(1), {}, {}, {}};
    for (int i = 2; i < words.size(); ++i) {
        const QByteArray &w = words.at(i);
        if (keyed.contains(w)) {
            // The word after a key is its value whatever it says, so an interface called "up" is
            // not taken for the flag.
            if (i + 1 >= words.size()) return std::nullopt;
            l.values.append({w, words.at(++i)});
        } else if (bare.contains(w)) {
            l.flags.append(w);
        } else if (l.target.isEmpty()) {
            l.target = w;
        } else {
            return std::nullopt;
        }
    }
    return l;
}

// What a line asks of the kernel, built but not yet sent.
struct Request {
    std::vector<char> buf = std::vector<char>(MNL_SOCKET_BUFFER_SIZE);
    nlmsghdr *nlh = nullptr;
    // "route flush": a dump whose matches are deleted one by one.
    bool flush = false;
    quint32 flushTable = 0;
    int flushFamily = AF_UNSPEC;
};

// The index is looked up when the line is built, after the earlier lines of the batch have been
// carried out. if_nametoindex returns 0 for an unknown name.
std::optional<unsigned> ifindexOf(const std::optional<QByteArray> &dev) {
    if (!dev) return std::nullopt;
    const unsigned i = if_nametoindex(dev->constData());
    return i ? std::optional<unsigned>(i) : std::nullopt;
}

// 0 or the errno; `why` says what is wrong with the line itself.
int buildRequest(const Line &l, int family, Request &r, QString &why) {
    r.nlh = mnl_nlmsg_put_header(r.buf.data());
    const auto table = l.value("table");
    // 0 means that no table was named. A named table that comes out as 0, such as a word other
    // than "main", is refused below.
    const quint32 tableId = table == "main" ? RT_TABLE_MAIN : (table ? table->toUInt() : 0);
    // The comma operator sets the explanation and then returns EINVAL; the same form is used for
    // the other faulty lines.
    if (table && tableId == 0) return why = QStringLiteral("bad table"), EINVAL;

    if (l.object == "address" && l.verb == "add") {
        const auto a = parseAddress(l.target, family);
        const auto index = ifindexOf(l.value("dev"));
        // parseAddress accepts "default" once a family is given, but an interface cannot have it
        // as its address.
        if (!a || l.target == "default") return why = QStringLiteral("bad address"), EINVAL;
        if (!index) return ENODEV;
        r.nlh->nlmsg_type = RTM_NEWADDR;
        // NLM_F_EXCL makes an address that is already there fail with EEXIST.
        r.nlh->nlmsg_flags = NLM_F_CREATE | NLM_F_EXCL;
        auto *ifa = static_cast<ifaddrmsg *>(mnl_nlmsg_put_extra_header(r.nlh, sizeof(ifaddrmsg)));
        ifa->ifa_family = static_cast<unsigned char>(a->family);
        ifa->ifa_prefixlen = static_cast<unsigned char>(a->prefix);
        ifa->ifa_index = *index;
        quint32 flags = 0;
        if (l.has("nodad")) flags |= IFA_F_NODAD;
        if (l.has("noprefixroute")) flags |= IFA_F_NOPREFIXROUTE;
        // The header has room for 8 flag bits only. With both words given, flags is 0x202 and the
        // header keeps 0x02 (nodad); noprefixroute reaches the kernel only through IFA_FLAGS
        // below.
        ifa->ifa_flags = static_cast<unsigned char>(flags & 0xff);
        mnl_attr_put(r.nlh, IFA_LOCAL, static_cast<size_t>(a->size()), a->bytes);
        mnl_attr_put(r.nlh, IFA_ADDRESS, static_cast<size_t>(a->size()), a->bytes);
        mnl_attr_put_u32(r.nlh, IFA_FLAGS, flags);
        return 0;
    }
    if (l.object == "link" && l.verb == "set") {
        const auto index = ifindexOf(l.value("dev"));
        if (!index) return ENODEV;
        // Without NLM_F_CREATE this changes an existing link and cannot make a new one.
        r.nlh->nlmsg_type = RTM_NEWLINK;
        auto *ifi = static_cast<ifinfomsg *>(mnl_nlmsg_put_extra_header(r.nlh, sizeof(ifinfomsg)));
        ifi->ifi_family = AF_UNSPEC;
        ifi->ifi_index = static_cast<int>(*index);
        if (l.has("up")) {
            // ifi_change is the mask of flags to touch. A line without "up" leaves both fields 0,
            // so setting only the MTU does not take the link down.
            ifi->ifi_change = IFF_UP;
            ifi->ifi_flags = IFF_UP;
        }
        if (const auto mtu = l.number("mtu")) mnl_attr_put_u32(r.nlh, IFLA_MTU, *mtu);
        return 0;
    }
    if (l.object == "route") {
        if (l.verb == "flush") {
            if (!table || family == AF_UNSPEC)
                return why = QStringLiteral("flush needs a family and table"), EINVAL;
            // The request built here only lists routes. flushTable picks those of the table and
            // deletes them.
            r.flush = true;
            r.flushTable = tableId;
            r.flushFamily = family;
            r.nlh->nlmsg_type = RTM_GETROUTE;
            r.nlh->nlmsg_flags = NLM_F_DUMP;
            auto *rtm = static_cast<rtmsg *>(mnl_nlmsg_put_extra_header(r.nlh, sizeof(rtmsg)));
            rtm->rtm_family = static_cast<unsigned char>(family);
            return 0;
        }
        const auto a = parseAddress(l.target, family);
        if (!a) return why = QStringLiteral("bad prefix"), EINVAL;
        const bool del = l.verb == "del";
        if (l.verb == "add") {
            r.nlh->nlmsg_type = RTM_NEWROUTE;
            r.nlh->nlmsg_flags = NLM_F_CREATE | NLM_F_EXCL;
        } else if (l.verb == "replace") {
            r.nlh->nlmsg_type = RTM_NEWROUTE;
            r.nlh->nlmsg_flags = NLM_F_CREATE | NLM_F_REPLACE;
        } else if (del) {
            r.nlh->nlmsg_type = RTM_DELROUTE;
        } else {
            return why = QStringLiteral("unknown route verb"), EINVAL;
        }
        auto *rtm = static_cast<rtmsg *>(mnl_nlmsg_put_extra_header(r.nlh, sizeof(rtmsg)));
        rtm->rtm_family = static_cast<unsigned char>(a->family);
        rtm->rtm_dst_len = static_cast<unsigned char>(a->prefix);
        // The header field holds 8 bits. Table 1000 goes out as RT_TABLE_UNSPEC here and as 1000
        // in RTA_TABLE below; with no table named the kernel uses main.
        rtm->rtm_table = static_cast<unsigned char>(tableId && tableId < 256 ? tableId : RT_TABLE_UNSPEC);
        const bool unreachable = l.has("unreachable");
        const auto dev = l.value("dev");
        if (del) {
            // RT_SCOPE_NOWHERE and RTN_UNSPEC match any scope and type, so a deletion need not
            // repeat how the route was added.
            rtm->rtm_scope = RT_SCOPE_NOWHERE;
            rtm->rtm_type = unreachable ? RTN_UNREACHABLE : RTN_UNSPEC;
        } else {
            rtm->rtm_protocol = RTPROT_BOOT;
            rtm->rtm_type = unreachable ? RTN_UNREACHABLE : RTN_UNICAST;
            // A route on a device without a gateway reaches the link only.
            rtm->rtm_scope = !unreachable && dev ? RT_SCOPE_LINK : RT_SCOPE_UNIVERSE;
        }
        if (tableId) mnl_attr_put_u32(r.nlh, RTA_TABLE, tableId);
        // A prefix of 0 sends no destination, which is how the kernel is told of a default route.
        if (a->prefix > 0) mnl_attr_put(r.nlh, RTA_DST, static_cast<size_t>(a->size()), a->bytes);
        if (dev) {
            const auto index = ifindexOf(dev);
            // A device that is named but gone must end here; otherwise the route would be sent
            // without its interface.
            if (!index) return ENODEV;
            mnl_attr_put_u32(r.nlh, RTA_OIF, *index);
        }
        if (const auto metric = l.number("metric")) mnl_attr_put_u32(r.nlh, RTA_PRIORITY, *metric);
        return 0;
    }
    if (l.object == "rule" && (l.verb == "add" || l.verb == "del") && l.target.isEmpty()) {
        std::optional<Address> to;
        if (const auto t = l.value("to")) {
            to = parseAddress(*t, family);
            if (!to) return why = QStringLiteral("bad rule address"), EINVAL;
        }
        // The address in "to" decides the family, then the caller's; with neither, the rule is an
        // IPv4 one.
        const int fam = to ? to->family : (family == AF_UNSPEC ? AF_INET : family);
        r.nlh->nlmsg_type = l.verb == "add" ? RTM_NEWRULE : RTM_DELRULE;
        if (l.verb == "add") r.nlh->nlmsg_flags = NLM_F_CREATE | NLM_F_EXCL;
        auto *frh = static_cast<fib_rule_hdr *>(mnl_nlmsg_put_extra_header(r.nlh, sizeof(fib_rule_hdr)));
        frh->family = static_cast<unsigned char>(fam);
        frh->action = FR_ACT_TO_TBL;
        // Inverts the whole match: "not fwmark 1000 table 1000" sends packets without that mark to
        // table 1000.
        if (l.has("not")) frh->flags |= FIB_RULE_INVERT;
        if (tableId && tableId < 256) {
            frh->table = static_cast<unsigned char>(tableId);
        } else if (tableId) {
            frh->table = RT_TABLE_UNSPEC;
            mnl_attr_put_u32(r.nlh, FRA_TABLE, tableId);
        }
        if (const auto prio = l.number("priority")) mnl_attr_put_u32(r.nlh, FRA_PRIORITY, *prio);
        if (const auto mark = l.number("fwmark")) mnl_attr_put_u32(r.nlh, FRA_FWMARK, *mark);
        // With 0, a result of prefix length 0 is ignored: the table's default route is passed over
        // and its more specific routes still count.
        if (const auto s = l.number("suppress_prefixlength"))
            mnl_attr_put_u32(r.nlh, FRA_SUPPRESS_PREFIXLEN, *s);
        if (to) {
            frh->dst_len = static_cast<unsigned char>(to->prefix);
            mnl_attr_put(r.nlh, FRA_DST, static_cast<size_t>(to->size()), to->bytes);
        }
        return 0;
    }
    why = QStringLiteral("not a line this helper writes");
    return EINVAL;
}

// The routes of `table` in a dump, sent back as deletions.
int flushTable(Socket &s, Request &r) {
    // Matches are copied and deleted only after the dump ends: a deletion sent from inside the
    // callback would use the same socket while the dump's replies are still being read.
    QList<QByteArray> victims;
    const int err = s.request(r.nlh, [&](const nlmsghdr *h) {
        if (h->nlmsg_type != RTM_NEWROUTE) return;
        const auto *rtm = static_cast<const rtmsg *>(mnl_nlmsg_get_payload(h));
        if (rtm->rtm_family != r.flushFamily) return;
        // RTA_TABLE overrides the header's value, since a table number above 255 does not fit in
        // the header.
        quint32 table = rtm->rtm_table;
        forEachAttribute(h, sizeof(rtmsg), [&table](const nlattr *attr) {
            if (mnl_attr_get_type(attr) == RTA_TABLE && mnl_attr_validate(attr, MNL_TYPE_U32) >= 0)
                table = mnl_attr_get_u32(attr);
        });
        if (table == r.flushTable)
            victims.append(QByteArray(reinterpret_cast<const char *>(h), static_cast<int>(h->nlmsg_len)));
    });
    if (err) return err;
    for (QByteArray &v : victims) {
        auto *h = reinterpret_cast<nlmsghdr *>(v.data());
        // The kernel's own description of the route, attributes included, becomes the deletion.
        // The dump's flags are cleared, and request() adds the ones it needs.
        h->nlmsg_type = RTM_DELROUTE;
        h->nlmsg_flags = 0;
        s.request(h); // one already gone is as good as deleted
    }
    return 0;
}

} // namespace

namespace {
// Checks a line's shape, not its values: "route add nonsense" passes here and is refused by
// buildRequest.
bool known(const Line &l) {
    if (l.object == "address") return l.verb == "add" && !l.target.isEmpty() && l.value("dev");
    if (l.object == "link") return l.verb == "set" && l.target.isEmpty() && l.value("dev");
    if (l.object == "route")
        return l.verb == "flush"
                   ? l.target.isEmpty() && l.value("table")
                   : (l.verb == "add" || l.verb == "replace" || l.verb == "del") && !l.target.isEmpty();
    if (l.object == "rule") return (l.verb == "add" || l.verb == "del") && l.target.isEmpty();
    return false;
}

// Stops at the first unreadable line; `parsed` then holds the ones before it. Blank lines are
// skipped.
std::optional<QString> parseBatch(const QByteArray &lines, QList<Line> &parsed) {
    for (const QByteArray &text : lines.split('\n')) {
        if (text.trimmed().isEmpty()) continue;
        const auto l = splitLine(text);
        if (!l || !known(*l))
            return QStringLiteral("netlink: cannot read \"%1\"").arg(QString::fromLatin1(text));
        parsed.append(*l);
    }
    return std::nullopt;
}
} // namespace

// Opens no socket and changes nothing. Success means the lines can be read, not that the kernel
// will take them.
std::optional<QString> checkBatch(const QByteArray &lines) {
    QList<Line> parsed;
    return parseBatch(lines, parsed);
}

// Nothing is sent unless the whole text can be read, even with `force`. After that there is no
// undoing: when a line fails, those before it stay in effect. `force` ignores failures of single
// lines and goes on with the next.
std::optional<QString> runBatch(int family, const QByteArray &lines, bool force) {
    QList<Line> parsed;
    if (auto err = parseBatch(lines, parsed)) return err;
    Socket s(NETLINK_ROUTE);
    if (!s.ok()) return QStringLiteral("netlink: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    for (const Line &l : std::as_const(parsed)) {
        Request r;
        QString why;
        int err = buildRequest(l, family, r, why);
        if (!err) err = r.flush ? flushTable(s, r) : s.request(r.nlh);
        if (err && !force) {
            const QString line = QString::fromLatin1(l.object + ' ' + l.verb + ' ' + l.target).trimmed();
            return QStringLiteral("netlink: %1: %2")
                .arg(line, why.isEmpty() ? QString::fromLocal8Bit(std::strerror(err)) : why);
        }
    }
    return std::nullopt;
}

// The caller owns the returned descriptor; -1 means failure, with errno set. It is non-blocking
// because readAnnouncements reads until nothing is left.
int openAnnouncements(int bus, std::initializer_list<unsigned> groups) {
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, bus);
    if (fd < 0) return -1;
    sockaddr_nl addr{};
    addr.nl_family = AF_NETLINK;
    bool ok = ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    // Once a step fails the rest are skipped, so errno still belongs to that first failure.
    for (const unsigned group : groups)
        ok = ok && setsockopt(fd, SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, &group, sizeof group) == 0;
    if (!ok) {
        // close() may overwrite errno.
        const int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

// Drains the socket and returns true if announcements were lost, in which case what was handed to
// `each` is not the full story.
bool readAnnouncements(int fd, const std::function<void(const nlmsghdr *)> &each) {
    alignas(nlmsghdr) char buf[16384];
    bool lost = false;
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // The socket's receive buffer overflowed and the kernel dropped messages. Those still
        // queued are worth reading, so the loop goes on.
        if (n < 0 && errno == ENOBUFS) {
            lost = true;
            continue;
        }
        if (n <= 0) break;
        int len = static_cast<int>(n);
        for (auto *h = reinterpret_cast<nlmsghdr *>(buf); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len))
            each(h);
    }
    return lost;
}

// Takes two dumps, rules and then routes, and returns nullopt if either fails, so a failed read is
// not mistaken for missing routing. A socket that could not be opened ends the same way, through
// ENOTCONN.
std::optional<RoutingState> readRouting(int family, quint32 table, quint32 priority, unsigned ifindex) {
    Socket s(NETLINK_ROUTE);
    RoutingState state;
    Message<fib_rule_hdr> rules(RTM_GETRULE, NLM_F_DUMP);
    rules.head->family = static_cast<unsigned char>(family);
    int err = s.request(rules.nlh, [&](const nlmsghdr *h) {
        if (h->nlmsg_type != RTM_NEWRULE) return;
        const auto *rule = static_cast<const fib_rule_hdr *>(mnl_nlmsg_get_payload(h));
        quint32 ruleTable = rule->table, prio = 0, mark = 0;
        forEachAttribute(h, sizeof(fib_rule_hdr), [&](const nlattr *a) {
            // The values wanted here are 32-bit; attributes of another size, such as interface
            // names, are skipped before being read as numbers.
            if (mnl_attr_validate(a, MNL_TYPE_U32) < 0) return;
            switch (mnl_attr_get_type(a)) {
            case FRA_TABLE:
                ruleTable = mnl_attr_get_u32(a);
                break;
            case FRA_PRIORITY:
                prio = mnl_attr_get_u32(a);
                break;
            case FRA_FWMARK:
                mark = mnl_attr_get_u32(a);
                break;
            default:
                break;
            }
        });
        // The rule counts only if it is inverted and its mark equals its table number, as in "not
        // fwmark 1000 table 1000", at exactly the given priority.
        if (rule->family == family && prio == priority && ruleTable == table && mark == table &&
            (rule->flags & FIB_RULE_INVERT))
            state.markRule = true;
    });
    if (err) return std::nullopt;
    Message<rtmsg> routes(RTM_GETROUTE, NLM_F_DUMP);
    routes.head->rtm_family = static_cast<unsigned char>(family);
    err = s.request(routes.nlh, [&](const nlmsghdr *h) {
        if (h->nlmsg_type != RTM_NEWROUTE) return;
        const auto *route = static_cast<const rtmsg *>(mnl_nlmsg_get_payload(h));
        quint32 routeTable = route->rtm_table, oif = 0;
        forEachAttribute(h, sizeof(rtmsg), [&](const nlattr *a) {
            if (mnl_attr_validate(a, MNL_TYPE_U32) < 0) return;
            if (mnl_attr_get_type(a) == RTA_TABLE) routeTable = mnl_attr_get_u32(a);
            if (mnl_attr_get_type(a) == RTA_OIF) oif = mnl_attr_get_u32(a);
        });
        if (route->rtm_family != family || routeTable != table) return;
        if (route->rtm_type == RTN_UNREACHABLE && route->rtm_dst_len == 0) state.unreachableDefault = true;
        // An ifindex of 0 means no interface, and then no route is counted.
        if (route->rtm_type == RTN_UNICAST && ifindex && oif == ifindex) ++state.deviceRoutes;
    });
    if (err) return std::nullopt;
    return state;
}

// Returns 0 or an errno: EEXIST if the name is taken. The new link is down and has no addresses.
int addWireGuardLink(const QString &ifname) {
    Socket s(NETLINK_ROUTE);
    Message<ifinfomsg> m(RTM_NEWLINK, NLM_F_CREATE | NLM_F_EXCL);
    m.head->ifi_family = AF_UNSPEC;
    mnl_attr_put_strz(m.nlh, IFLA_IFNAME, ifname.toLatin1().constData());
    // The kind must be put between start and end, because ending the nest fills in the length that
    // covers it.
    nlattr *info = mnl_attr_nest_start(m.nlh, IFLA_LINKINFO);
    mnl_attr_put_strz(m.nlh, IFLA_INFO_KIND, "wireguard");
    mnl_attr_nest_end(m.nlh, info);
    return s.request(m.nlh);
}

// Goes by name alone and does not check that the link is a WireGuard one. ENODEV means there was
// nothing to delete.
int deleteLink(const QString &ifname) {
    const unsigned index = if_nametoindex(ifname.toLatin1().constData());
    if (!index) return ENODEV;
    Socket s(NETLINK_ROUTE);
    Message<ifinfomsg> m(RTM_DELLINK, 0);
    m.head->ifi_family = AF_UNSPEC;
    m.head->ifi_index = static_cast<int>(index);
    return s.request(m.nlh);
}

int flushAddresses(const QString &ifname) {
    const unsigned index = if_nametoindex(ifname.toLatin1().constData());
    if (!index) return ENODEV;
    Socket s(NETLINK_ROUTE);
    Message<ifaddrmsg> m(RTM_GETADDR, NLM_F_DUMP);
    // AF_UNSPEC lists IPv4 and IPv6 addresses in one dump. It covers all interfaces, hence the
    // index check in the callback.
    m.head->ifa_family = AF_UNSPEC;
    QList<QByteArray> victims;
    int err = s.request(m.nlh, [&](const nlmsghdr *h) {
        if (h->nlmsg_type != RTM_NEWADDR) return;
        const auto *a = static_cast<const ifaddrmsg *>(mnl_nlmsg_get_payload(h));
        if (a->ifa_index == index)
            victims.append(QByteArray(reinterpret_cast<const char *>(h), static_cast<int>(h->nlmsg_len)));
    });
    for (QByteArray &v : victims) {
        auto *h = reinterpret_cast<nlmsghdr *>(v.data());
        h->nlmsg_type = RTM_DELADDR;
        h->nlmsg_flags = 0;
        // EADDRNOTAVAIL means the address is already gone, as when deleting a primary IPv4 address
        // took its secondaries along. Another error does not stop the loop; the first one is
        // returned.
        if (const int e = s.request(h); e && e != EADDRNOTAVAIL && !err) err = e;
    }
    return err;
}

} // namespace tunneld::netlink

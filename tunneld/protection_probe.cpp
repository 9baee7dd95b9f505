/*
 * Runs small live checks of where this machine's traffic goes and reports them as JSON rows.
 * probeFirewall() tries to send one marked datagram per address family under a temporary routing
 * rule, probeDns() asks the configured name servers and notes the interface each answer arrives
 * on, and probeRoutes() asks the kernel which interface it would choose for each network. The
 * probes keep no state between them and need no order. A failure is written into the row it
 * concerns, and the remaining rows are still produced.
 */
#include "protection_probe.h"

#include "netlink.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QJsonObject>
#include <QRandomGenerator>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace tunneld::protection {

namespace {

// Entries beyond these limits are dropped without a row, which bounds the sockets opened and the
// kernel requests made by one call.
constexpr int kMaxServers = 4;
constexpr int kMaxNetworks = 64;

QString errnoText(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

// Index 0 stands for "no interface", and an interface that has gone since has no name either; both
// give an empty string.
QString interfaceName(unsigned index) {
    char name[IF_NAMESIZE] = {};
    return index && ::if_indextoname(index, name) ? QString::fromLatin1(name) : QString();
}

// A socket address for `address` and `port`; false for anything else than
// an IPv4 or IPv6 address.
bool socketAddress(const QString &address, quint16 port, sockaddr_storage &out, socklen_t &len) {
    // Both pointers view the same zeroed storage, so only the branch that parses sets the family
    // and the length. On false `len` is untouched; the callers start it at 0.
    std::memset(&out, 0, sizeof out);
    const QByteArray text = address.toLatin1();
    auto *v4 = reinterpret_cast<sockaddr_in *>(&out);
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(&out);
    if (::inet_pton(AF_INET, text.constData(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        len = sizeof(sockaddr_in);
        return true;
    }
    if (::inet_pton(AF_INET6, text.constData(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        len = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

// Sole owner of a descriptor, closed on destruction. Moving leaves -1 behind, so a descriptor is
// closed once, and a failed socket() can be stored as it is.
class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    Fd(Fd &&o) noexcept : m_fd(std::exchange(o.m_fd, -1)) {}
    int get() const { return m_fd; }

private:
    int m_fd;
};

} // namespace

// For each family the steps are: clear a leftover rule, add the rule, send, remove the rule. The
// rule sends packets with the probe mark to the main table, so what stops the datagram, if
// anything, shows in the errno of the send.
QJsonArray probeFirewall() {
    const QByteArray rule = "rule add fwmark " + QByteArray::number(kProbeMark) + " table main priority " +
                            QByteArray::number(kProbeRulePriority) + '\n';
    // Derived from the same text so that the removal names exactly the mark, table and priority
    // that were added.
    QByteArray undo = rule;
    undo.replace("rule add", "rule del");
    QJsonArray out;
    for (const bool v6 : {false, true}) {
        const int family = v6 ? AF_INET6 : AF_INET;
        QJsonObject row;
        row.insert(QStringLiteral("family"), v6 ? 6 : 4);
        // The rule lives for one send; a helper killed in between leaves a
        // rule that only packets with this root-only mark ever match.
        netlink::runBatch(family, undo, true);
        if (const auto err = netlink::runBatch(family, rule)) {
            row.insert(QStringLiteral("result"), QStringLiteral("error"));
            row.insert(QStringLiteral("error"), *err);
            out.append(row);
            continue;
        }
        sockaddr_storage to{};
        socklen_t len = 0;
        // Addresses reserved for documentation, so no real host is meant to receive the datagram.
        socketAddress(v6 ? QStringLiteral("2001:db8::1") : QStringLiteral("192.0.2.1"), 9, to, len);
        const Fd fd(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        const int mark = static_cast<int>(kProbeMark);
        int err = 0;
        if (fd.get() < 0 || ::setsockopt(fd.get(), SOL_SOCKET, SO_MARK, &mark, sizeof mark) != 0) {
            err = errno;
        } else {
            static const char payload[] = "quelta protection check";
            if (::sendto(fd.get(), payload, sizeof payload - 1, 0, reinterpret_cast<sockaddr *>(&to), len) <
                0)
                err = errno;
        }
        // Removed before the result is looked at, so the rule goes away whether or not the send
        // worked; forced, as a missing rule is no failure here.
        netlink::runBatch(family, undo, true);
        QString result;
        // A locally sent packet dropped by the firewall comes back from sendto() as EPERM, whereas
        // a missing route fails with one of the unreachable codes before the firewall can judge
        // it.
        if (err == 0)
            result = QStringLiteral("sent");
        else if (err == EPERM || err == EACCES)
            result = QStringLiteral("stopped");
        else if (err == ENETUNREACH || err == EHOSTUNREACH || err == EADDRNOTAVAIL)
            result = QStringLiteral("no route");
        else
            result = QStringLiteral("error");
        row.insert(QStringLiteral("result"), result);
        if (err) row.insert(QStringLiteral("error"), errnoText(err));
        out.append(row);
    }
    return out;
}

// Keeps the file's order and the first of any duplicates. simplified() turns tabs and runs of
// blanks into single spaces, so the address is the second word; words that are no IP address are
// skipped.
QStringList nameServers(const QByteArray &resolvConf) {
    QStringList servers;
    for (const QByteArray &raw : resolvConf.split('\n')) {
        const QList<QByteArray> words = raw.simplified().split(' ');
        if (words.size() < 2 || words[0] != "nameserver") continue;
        QString server = QString::fromLatin1(words[1]);
        server = server.section(QLatin1Char('%'), 0, 0); // a zone id is not ours to use
        if (QHostAddress(server).isNull() || servers.contains(server)) continue;
        servers.append(server);
    }
    return servers;
}

QByteArray dnsQuestion(quint16 id) {
    // Header: id, flags (recursion desired), one question; then ". NS IN".
    QByteArray q;
    // The id goes out high byte first: 0x1234 becomes 12 34. The explicit lengths below are needed
    // because the literals contain zero bytes; the whole question is 12 + 5 = 17 bytes.
    q.append(static_cast<char>(id >> 8)).append(static_cast<char>(id & 0xff));
    q.append("\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10);
    q.append("\x00\x00\x02\x00\x01", 5);
    return q;
}

bool isDnsAnswerTo(const QByteArray &answer, quint16 id) {
    // Twelve bytes is the fixed DNS header. The response code is not examined: a server that
    // refuses the question has still shown that the path to it works.
    if (answer.size() < 12) return false;
    const quint16 got =
        static_cast<quint16>((static_cast<quint8>(answer[0]) << 8) | static_cast<quint8>(answer[1]));
    const bool response = static_cast<quint8>(answer[2]) & 0x80;
    return got == id && response;
}

// Sends all questions first and then waits for them together, so `timeoutMs` bounds the whole wait
// and not each server. With no readable file or no server the result is an empty array.
QJsonArray probeDns(const QString &resolvConf, int timeoutMs, quint16 port) {
    QFile file(resolvConf);
    QStringList servers = file.open(QIODevice::ReadOnly) ? nameServers(file.read(65536)) : QStringList();
    // systemd-resolved's stub answers from loopback; its upstream servers
    // are the ones whose path tells something.
    if (servers.contains(QStringLiteral("127.0.0.53"))) {
        // The upstream file replaces the whole list, not just the stub's entry; if it cannot be
        // opened, the stub itself is asked.
        QFile upstream(QStringLiteral("/run/systemd/resolve/resolv.conf"));
        if (upstream.open(QIODevice::ReadOnly)) servers = nameServers(upstream.read(65536));
    }
    servers = servers.mid(0, kMaxServers);

    struct Asked {
        // One question in flight. `done` ends the waiting for it, with either `via` or `error`
        // filled in; the optional is there because Fd has no default constructor.
        QString server;
        std::optional<Fd> fd;
        quint16 id = 0;
        QString via;
        QString error;
        bool done = false;
    };
    std::vector<Asked> asked;
    for (const QString &server : servers) {
        Asked a;
        a.server = server;
        sockaddr_storage to{};
        socklen_t len = 0;
        socketAddress(server, port, to, len);
        const int family = to.ss_family;
        a.fd.emplace(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        const int on = 1;
        const int fd = a.fd->get();
        // Packet info has to be switched on before the question is sent, so that the answer
        // carries the index of the interface it came in on.
        const bool ready =
            fd >= 0 &&
            (family == AF_INET ? ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on)
                               : ::setsockopt(fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof on)) == 0 &&
            // connected: the kernel passes on answers from this server only
            ::connect(fd, reinterpret_cast<sockaddr *>(&to), len) == 0;
        a.id = static_cast<quint16>(QRandomGenerator::system()->bounded(1, 65535));
        const QByteArray q = dnsQuestion(a.id);
        if (!ready || ::send(fd, q.constData(), static_cast<size_t>(q.size()), 0) < 0) {
            a.error = errno == EPERM
                          ? QStringLiteral("the question could not leave (the firewall stopped it)")
                          : errnoText(errno);
            a.done = true;
        }
        asked.push_back(std::move(a));
    }

    QElapsedTimer clock;
    clock.start();
    for (;;) {
        // Rebuilt each round from the unanswered questions; fds[i] and waiting[i] belong together.
        // The pointers stay valid because `asked` no longer grows.
        std::vector<pollfd> fds;
        std::vector<Asked *> waiting;
        for (Asked &a : asked)
            if (!a.done) {
                fds.push_back({a.fd->get(), POLLIN, 0});
                waiting.push_back(&a);
            }
        const qint64 left = timeoutMs - clock.elapsed();
        if (fds.empty() || left <= 0) break;
        // A time-out or an interrupted poll() goes back to the top, where the remaining time is
        // worked out again: of 2000 ms with 1500 gone, 500 are left.
        if (::poll(fds.data(), fds.size(), static_cast<int>(left)) <= 0) continue;
        for (size_t i = 0; i < fds.size(); ++i) {
            // POLLERR is let through because recvmsg() then returns the pending error of the
            // socket and clears it.
            if (!(fds[i].revents & (POLLIN | POLLERR))) continue;
            Asked &a = *waiting[i];
            char buf[1500];
            char control[256];
            iovec iov{buf, sizeof buf};
            msghdr msg{};
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            const ssize_t n = ::recvmsg(a.fd->get(), &msg, 0);
            if (n < 0) {
                if (errno == EAGAIN) continue;
                a.error = errnoText(errno); // an ICMP error: refused, unreachable
                a.done = true;
                continue;
            }
            // A datagram with another id or without the response bit is ignored, and the server
            // stays in the waiting list.
            if (!isDnsAnswerTo(QByteArray(buf, static_cast<int>(n)), a.id)) continue;
            unsigned index = 0;
            // The interface arrives as ancillary data, in a different structure for each family.
            // It is copied out since the control buffer promises no alignment for it.
            for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
                if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                    in_pktinfo info{};
                    std::memcpy(&info, CMSG_DATA(c), sizeof info);
                    index = static_cast<unsigned>(info.ipi_ifindex);
                } else if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
                    in6_pktinfo info{};
                    std::memcpy(&info, CMSG_DATA(c), sizeof info);
                    index = info.ipi6_ifindex;
                }
            }
            a.via = interfaceName(index);
            a.done = true;
        }
    }

    QJsonArray out;
    // A server still waiting when time ran out has neither `via` nor `error`, and becomes "no
    // answer".
    for (const Asked &a : asked) {
        QJsonObject row;
        row.insert(QStringLiteral("server"), a.server);
        row.insert(QStringLiteral("via"), a.via);
        if (a.via.isEmpty())
            row.insert(QStringLiteral("error"), a.error.isEmpty() ? QStringLiteral("no answer") : a.error);
        out.append(row);
    }
    return out;
}

// Asks for a route lookup per network over one shared rtnetlink socket; no packet leaves for the
// networks themselves.
QJsonArray probeRoutes(const QList<Cidr> &networks) {
    QJsonArray out;
    netlink::Socket nl(NETLINK_ROUTE);
    for (const Cidr &network : networks.mid(0, kMaxNetworks)) {
        QJsonObject row;
        row.insert(QStringLiteral("network"), network.text());
        // The network's first host (the address itself for a host route).
        Q_IPV6ADDR bytes{};
        const QHostAddress base(network.masked().address);
        const int size = network.v6 ? 16 : 4;
        if (network.v6) {
            bytes = base.toIPv6Address();
        } else {
            // toIPv4Address() is in host byte order, while the attribute carries network order, so
            // the bytes are swapped where needed before the copy.
            const quint32 v4 = htonl(base.toIPv4Address());
            std::memcpy(bytes.c, &v4, 4);
        }
        if (network.prefix < size * 8) bytes.c[size - 1] = static_cast<quint8>(bytes.c[size - 1] | 1);

        std::vector<char> buf(MNL_SOCKET_BUFFER_SIZE);
        nlmsghdr *nlh = mnl_nlmsg_put_header(buf.data());
        nlh->nlmsg_type = RTM_GETROUTE;
        auto *rtm = static_cast<rtmsg *>(mnl_nlmsg_put_extra_header(nlh, sizeof(rtmsg)));
        rtm->rtm_family = network.v6 ? AF_INET6 : AF_INET;
        // The full length, 32 or 128, asks about the single host and not about the prefix.
        rtm->rtm_dst_len = static_cast<unsigned char>(size * 8);
        mnl_attr_put(nlh, RTA_DST, static_cast<size_t>(size), bytes.c);
        // Stays 0 when the answer names no outgoing interface, which interfaceName() turns into an
        // empty `via`.
        unsigned oif = 0;
        const int err = nl.request(nlh, [&oif](const nlmsghdr *h) {
            if (h->nlmsg_type != RTM_NEWROUTE) return;
            netlink::forEachAttribute(h, sizeof(rtmsg), [&oif](const nlattr *a) {
                if (mnl_attr_get_type(a) == RTA_OIF && mnl_attr_validate(a, MNL_TYPE_U32) >= 0)
                    oif = mnl_attr_get_u32(a);
            });
        });
        row.insert(QStringLiteral("via"), err ? QString() : interfaceName(oif));
        if (err) row.insert(QStringLiteral("error"), errnoText(err));
        out.append(row);
    }
    return out;
}

} // namespace tunneld::protection

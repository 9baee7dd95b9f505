#include "routing.h"

#include <QFile>
#include <QLoggingCategory>

#include <net/if.h>

namespace tunneld {

namespace {
QByteArray num(qint64 v) {
    return QByteArray::number(v);
}

bool strictReversePathFilter() {
    for (const char *path :
         {"/proc/sys/net/ipv4/conf/all/rp_filter", "/proc/sys/net/ipv4/conf/default/rp_filter"}) {
        QFile f(QString::fromLatin1(path));
        if (f.open(QIODevice::ReadOnly) && f.readAll().trimmed() == "1") return true;
    }
    return false;
}

void writeSysctl(const char *path, const QByteArray &value) {
    QFile f(QString::fromLatin1(path));
    if (!f.open(QIODevice::WriteOnly) || f.write(value) != value.size()) qWarning("could not write %s", path);
}
} // namespace

QByteArray bringUpBatch(const TunnelConfig &config, const RoutingIds &ids) {
    const QByteArray dev = ids.ifname.toLatin1();
    const QByteArray table = num(ids.table);
    QByteArray b;
    for (const Cidr &a : config.addresses)
        b += "address add " + a.text().toLatin1() + " dev " + dev + (a.v6 ? " nodad" : "") + '\n';
    b += "link set dev " + dev + " mtu " + num(config.mtu) + " up\n";
    for (const Cidr &r : config.splitRoutes())
        b += "route replace " + r.text().toLatin1() + " dev " + dev + '\n';
    for (bool v6 : {false, true}) {
        if (v6 ? !config.fullTunnel6() : !config.fullTunnel4()) continue;
        const QByteArray any = v6 ? "::/0" : "0.0.0.0/0";
        b += "route replace " + any + " dev " + dev + " table " + table + '\n';
        b += "route replace unreachable " + any + " metric 4294967295 table " + table + '\n';
    }
    if (config.fullTunnel4()) {
        b += "rule add not fwmark " + table + " table " + table + " priority " + num(ids.priority + 1) + '\n';
        b += "rule add table main suppress_prefixlength 0 priority " + num(ids.priority) + '\n';
    }
    return b;
}

QByteArray bringUpRules6Batch(const TunnelConfig &config, const RoutingIds &ids) {
    if (!config.fullTunnel6()) return {};
    const QByteArray table = num(ids.table);
    return "rule add not fwmark " + table + " table " + table + " priority " + num(ids.priority + 1) + '\n' +
           "rule add table main suppress_prefixlength 0 priority " + num(ids.priority) + '\n';
}

QByteArray sweepBatch(bool v6, const RoutingIds &ids, bool keepBlock) {
    const QByteArray table = num(ids.table);
    const QByteArray any = v6 ? "::/0" : "0.0.0.0/0";
    QByteArray b;
    if (!keepBlock) {
        // Rules can be doubled by an earlier crash in the middle of a bring-up: remove a few of each.
        for (int i = 0; i < 3; ++i) {
            b += "rule del not fwmark " + table + " table " + table + " priority " + num(ids.priority + 1) +
                 '\n';
            b += "rule del table main suppress_prefixlength 0 priority " + num(ids.priority) + '\n';
        }
        b += "route del unreachable " + any + " metric 4294967295 table " + table + '\n';
    }
    b += "route del " + any + " dev " + ids.ifname.toLatin1() + " table " + table + '\n';
    return b;
}

QByteArray nftRuleset(const TunnelConfig &config, const RoutingIds &ids) {
    const QByteArray dev = ids.ifname.toLatin1();
    const QByteArray mark = num(ids.table);
    QByteArray guard;
    for (const Cidr &a : config.addresses) {
        const QByteArray fam = a.v6 ? "ip6" : "ip";
        guard += "    iifname != \"" + dev + "\" " + fam + " daddr " + a.address.toLatin1() +
                 " fib saddr type != local drop\n";
    }
    return "table inet " + dev +
           " {\n"
           "  chain preraw {\n    type filter hook prerouting priority raw; policy accept;\n" +
           guard +
           "  }\n"
           "  chain premangle {\n    type filter hook prerouting priority mangle; policy accept;\n"
           "    meta l4proto udp meta mark set ct mark\n  }\n"
           "  chain postmangle {\n    type filter hook postrouting priority mangle; policy accept;\n"
           "    meta l4proto udp meta mark " +
           mark +
           " ct mark set meta mark\n  }\n"
           "}\n";
}

std::optional<QString> Routing::bringUp(const TunnelConfig &config) {
    const auto main = Commands::run(m_cmds.ip, {QStringLiteral("-batch"), QStringLiteral("-")},
                                    bringUpBatch(config, m_ids));
    if (!main.ok()) return QStringLiteral("ip (addresses, routes) failed: %1").arg(main.summary());
    const QByteArray rules6 = bringUpRules6Batch(config, m_ids);
    if (!rules6.isEmpty()) {
        const auto r = Commands::run(
            m_cmds.ip, {QStringLiteral("-6"), QStringLiteral("-batch"), QStringLiteral("-")}, rules6);
        if (!r.ok()) return QStringLiteral("ip -6 rule failed: %1").arg(r.summary());
    }
    if (config.fullTunnel4() || config.fullTunnel6()) {
        // Replies carry the mark back only when the kernel may use it for the source check.
        writeSysctl("/proc/sys/net/ipv4/conf/all/src_valid_mark", "1");
        if (strictReversePathFilter()) {
            if (m_cmds.nft.isEmpty())
                return QStringLiteral("strict reverse-path filtering needs nft, which is not installed");
            const auto r = Commands::run(m_cmds.nft, {QStringLiteral("-f"), QStringLiteral("-")},
                                         nftRuleset(config, m_ids));
            if (!r.ok()) return QStringLiteral("nft failed: %1").arg(r.summary());
        }
    }
    return std::nullopt;
}

void Routing::sweep(bool keepBlock) {
    for (bool v6 : {false, true}) {
        QStringList args = {v6 ? QStringLiteral("-6") : QStringLiteral("-4"), QStringLiteral("-force"),
                            QStringLiteral("-batch"), QStringLiteral("-")};
        Commands::run(m_cmds.ip, args, sweepBatch(v6, m_ids, keepBlock));
    }
    if (!m_cmds.nft.isEmpty())
        Commands::run(m_cmds.nft, {QStringLiteral("delete"), QStringLiteral("table"), QStringLiteral("inet"),
                                   m_ids.ifname});
}

bool Routing::linkExists() const {
    return if_nametoindex(m_ids.ifname.toLatin1().constData()) != 0;
}

void Routing::deleteLink() {
    if (linkExists())
        Commands::run(m_cmds.ip,
                      {QStringLiteral("link"), QStringLiteral("del"), QStringLiteral("dev"), m_ids.ifname});
}

} // namespace tunneld

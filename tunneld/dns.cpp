#include "dns.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tunneld {

std::optional<DnsMode> parseDnsMode(const QString &text) {
    if (text == QLatin1String("auto")) return DnsMode::Auto;
    if (text == QLatin1String("resolved")) return DnsMode::Resolved;
    if (text == QLatin1String("resolvconf")) return DnsMode::Resolvconf;
    if (text == QLatin1String("file")) return DnsMode::File;
    if (text == QLatin1String("off")) return DnsMode::Off;
    return std::nullopt;
}

Dns::Dns(const Commands &cmds, DnsMode mode, QString ifname, QString resolvConf, QString stateDir)
    : m_cmds(cmds), m_mode(mode), m_ifname(std::move(ifname)), m_resolvConf(std::move(resolvConf)),
      m_stateDir(std::move(stateDir)) {}

QString Dns::backupPath() const {
    return m_stateDir + QStringLiteral("/resolv.conf.orig");
}
QString Dns::modePath() const {
    return m_stateDir + QStringLiteral("/dns-mode");
}

DnsMode Dns::effectiveMode() const {
    if (m_mode != DnsMode::Auto) return m_mode;
    if (!m_cmds.resolvectl.isEmpty() &&
        QFileInfo::exists(QStringLiteral("/run/systemd/resolve/io.systemd.Resolve")))
        return DnsMode::Resolved;
    if (!m_cmds.resolvconf.isEmpty()) return DnsMode::Resolvconf;
    return DnsMode::File;
}

QByteArray Dns::resolvConfText(const QStringList &servers) {
    QByteArray out = QByteArray(kMarker) + '\n';
    for (const QString &s : servers)
        out += "nameserver " + s.toLatin1() + '\n';
    return out;
}

namespace {
bool writeInPlace(const QString &path, const QByteArray &content) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return f.write(content) == content.size() && f.flush();
}
bool writeNew(const QString &path, const QByteArray &content) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return f.write(content) == content.size() && f.flush();
}
} // namespace

std::optional<QString> Dns::apply(const QStringList &servers, bool fullTunnel) {
    if (servers.isEmpty() || m_mode == DnsMode::Off) return std::nullopt;
    const DnsMode mode = effectiveMode();
    switch (mode) {
    case DnsMode::Resolved: {
        writeNew(modePath(), "resolved\n");
        QStringList args = {QStringLiteral("dns"), m_ifname};
        args += servers;
        auto r = Commands::run(m_cmds.resolvectl, args);
        // A full tunnel takes every name ("~."); a split tunnel only adds its servers.
        if (r.ok() && fullTunnel)
            r = Commands::run(m_cmds.resolvectl, {QStringLiteral("domain"), m_ifname, QStringLiteral("~.")});
        if (r.ok() && fullTunnel)
            r = Commands::run(m_cmds.resolvectl,
                              {QStringLiteral("default-route"), m_ifname, QStringLiteral("true")});
        if (!r.ok()) return QStringLiteral("resolvectl failed: %1").arg(r.summary());
        return std::nullopt;
    }
    case DnsMode::Resolvconf: {
        writeNew(modePath(), "resolvconf\n");
        QByteArray text;
        for (const QString &s : servers)
            text += "nameserver " + s.toLatin1() + '\n';
        const auto r = Commands::run(
            m_cmds.resolvconf,
            {QStringLiteral("-a"), m_ifname, QStringLiteral("-m"), QStringLiteral("0"), QStringLiteral("-x")},
            text);
        if (!r.ok()) return QStringLiteral("resolvconf failed: %1").arg(r.summary());
        return std::nullopt;
    }
    case DnsMode::File: {
        QFile current(m_resolvConf);
        QByteArray original;
        if (current.open(QIODevice::ReadOnly)) original = current.readAll();
        current.close();
        // Keep the first original: a second connect must not back up our own text.
        if (!QFileInfo::exists(backupPath()) && !original.startsWith(kMarker)) {
            if (!writeNew(backupPath(), original))
                return QStringLiteral("could not keep a copy of %1").arg(m_resolvConf);
        }
        writeNew(modePath(), "file\n");
        if (!writeInPlace(m_resolvConf, resolvConfText(servers)))
            return QStringLiteral("could not write %1").arg(m_resolvConf);
        return std::nullopt;
    }
    case DnsMode::Auto:
    case DnsMode::Off:
        break;
    }
    return std::nullopt;
}

void Dns::restore() {
    QFile modeFile(modePath());
    QByteArray mode;
    if (modeFile.open(QIODevice::ReadOnly)) mode = modeFile.readAll().trimmed();
    modeFile.close();
    if (mode == "resolved") {
        if (!m_cmds.resolvectl.isEmpty())
            Commands::run(m_cmds.resolvectl, {QStringLiteral("revert"), m_ifname});
    } else if (mode == "resolvconf") {
        if (!m_cmds.resolvconf.isEmpty())
            Commands::run(m_cmds.resolvconf, {QStringLiteral("-d"), m_ifname, QStringLiteral("-f")});
    }
    if (QFileInfo::exists(backupPath())) {
        QFile backup(backupPath());
        QFile current(m_resolvConf);
        QByteArray now;
        if (current.open(QIODevice::ReadOnly)) now = current.readAll();
        current.close();
        // Only put the original back over our own text; if something else
        // rewrote the file since (a DHCP client), that is newer than our copy.
        if (now.startsWith(kMarker) && backup.open(QIODevice::ReadOnly)) {
            if (!writeInPlace(m_resolvConf, backup.readAll()))
                qWarning("could not restore %s", qPrintable(m_resolvConf));
        }
        QFile::remove(backupPath());
    }
    QFile::remove(modePath());
}

} // namespace tunneld

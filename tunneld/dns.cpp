#include "dns.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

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
    // Chosen by what resolv.conf really is, not by which programs exist: a
    // resolved socket next to a hand-written file would leave the file's
    // servers in charge.
    const QFileInfo info(m_resolvConf);
    const QString target = info.isSymLink() ? info.symLinkTarget() : QString();
    QFile f(m_resolvConf);
    const QByteArray text = f.open(QIODevice::ReadOnly) ? f.read(64 * 1024) : QByteArray();
    return detectMode(target, text, !m_cmds.resolvectl.isEmpty(), !m_cmds.resolvconf.isEmpty());
}

DnsMode Dns::detectMode(const QString &symlinkTarget, const QByteArray &text, bool haveResolvectl,
                        bool haveResolvconf) {
    if (haveResolvectl && (symlinkTarget.contains(QLatin1String("/run/systemd/resolve/")) ||
                           text.contains("nameserver 127.0.0.53")))
        return DnsMode::Resolved;
    if (haveResolvconf &&
        (symlinkTarget.contains(QLatin1String("/run/resolvconf/")) ||
         symlinkTarget.contains(QLatin1String("/etc/resolvconf/")) || text.contains("resolvconf")))
        return DnsMode::Resolvconf;
    return DnsMode::File;
}

QList<QStringList> Dns::resolvedCalls(const QString &ifname, const QStringList &servers, bool fullTunnel) {
    QList<QStringList> calls = {QStringList{QStringLiteral("dns"), ifname} + servers};
    // A full tunnel takes every name ("~.") and is the default route for
    // lookups: no query is left to a LAN link's resolver. A split tunnel
    // only adds its servers.
    if (fullTunnel) {
        calls.append({QStringLiteral("domain"), ifname, QStringLiteral("~.")});
        calls.append({QStringLiteral("default-route"), ifname, QStringLiteral("true")});
    }
    return calls;
}

QString Dns::resolvconfRecord() const {
    // Debian's resolvconf ignores -m/-x and orders records by
    // /etc/resolvconf/interface-order, where "lo.*" comes before every
    // network interface: the tunnel's servers are listed first.
    return QStringLiteral("lo.") + m_ifname;
}

QByteArray Dns::resolvConfText(const QStringList &servers, const QByteArray &original) {
    QByteArray out = QByteArray(kMarker) + '\n';
    for (const QString &s : servers)
        out += "nameserver " + s.toLatin1() + '\n';
    // The original travels inside the file: whatever happens to the helper
    // and its state directory, it can be put back.
    for (const QByteArray &line : original.split('\n'))
        out += kOriginalPrefix + line + '\n';
    return out;
}

std::optional<QByteArray> Dns::embeddedOriginal(const QByteArray &text) {
    if (!text.startsWith(kMarker)) return std::nullopt;
    QList<QByteArray> lines;
    bool any = false;
    for (const QByteArray &line : text.split('\n'))
        if (line.startsWith(kOriginalPrefix)) {
            lines.append(line.mid(static_cast<int>(qstrlen(kOriginalPrefix))));
            any = true;
        }
    if (!any) return std::nullopt;
    // resolvConfText added one line per "\n"-separated piece, the last one
    // being what followed the final newline.
    return lines.join('\n');
}

namespace {
// A new file renamed over the old one (atomic); where that cannot work
// (resolv.conf bind-mounted into a namespace or a container: EBUSY), the
// same bytes written in place.
bool isMountPoint(const QString &path) {
    QFile f(QStringLiteral("/proc/self/mountinfo"));
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QByteArray wanted = QFile::encodeName(QFileInfo(path).absoluteFilePath());
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.split(' ').value(4) == wanted) return true;
    return false;
}

bool writeInPlace(const QString &path, const QByteArray &content) {
    const QString tmp = path + QStringLiteral(".quelta-tunneld.tmp");
    {
        QFile f(tmp);
        if (!isMountPoint(path) && f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            f.setPermissions(QFileInfo(path).exists() ? QFile(path).permissions()
                                                      : QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                            QFileDevice::ReadGroup | QFileDevice::ReadOther);
            const bool written = f.write(content) == content.size() && f.flush() && ::fsync(f.handle()) == 0;
            f.close();
            if (written &&
                ::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(path).constData()) == 0)
                return true;
        }
        if (f.exists()) QFile::remove(tmp);
    }
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite)) return false;
    // Never truncate before the new text is written: a full disk must not
    // leave an empty file.
    if (f.write(content) != content.size() || !f.flush()) return false;
    return f.resize(content.size()) && ::fsync(f.handle()) == 0;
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
        for (const QStringList &args : resolvedCalls(m_ifname, servers, fullTunnel)) {
            const auto r = Commands::run(m_cmds.resolvectl, args);
            if (!r.ok()) return QStringLiteral("resolvectl failed: %1").arg(r.summary());
        }
        return std::nullopt;
    }
    case DnsMode::Resolvconf: {
        writeNew(modePath(), "resolvconf\n");
        QByteArray text;
        for (const QString &s : servers)
            text += "nameserver " + s.toLatin1() + '\n';
        const auto r = Commands::run(m_cmds.resolvconf,
                                     {QStringLiteral("-a"), resolvconfRecord(), QStringLiteral("-m"),
                                      QStringLiteral("0"), QStringLiteral("-x")},
                                     text);
        if (!r.ok()) return QStringLiteral("resolvconf failed: %1").arg(r.summary());
        return std::nullopt;
    }
    case DnsMode::File:
        return applyFile(servers);
    case DnsMode::Auto:
    case DnsMode::Off:
        break;
    }
    return std::nullopt;
}

std::optional<QString> Dns::applyFile(const QStringList &servers) {
    QFile current(m_resolvConf);
    QByteArray now;
    if (current.open(QIODevice::ReadOnly)) now = current.readAll();
    current.close();
    // The original is the text before the helper's first change: the one
    // embedded in our own text when it is ours already.
    const QByteArray original = embeddedOriginal(now).value_or(now);
    if (!now.startsWith(kMarker) || !QFileInfo::exists(backupPath())) {
        if (!writeNew(backupPath(), original))
            return QStringLiteral("could not keep a copy of %1").arg(m_resolvConf);
    }
    writeNew(modePath(), "file\n");
    if (!writeInPlace(m_resolvConf, resolvConfText(servers, original)))
        return QStringLiteral("could not write %1").arg(m_resolvConf);
    return std::nullopt;
}

void Dns::reapplyIfReplaced(const QStringList &servers) {
    if (servers.isEmpty()) return;
    QFile modeFile(modePath());
    if (!modeFile.open(QIODevice::ReadOnly) || modeFile.readAll().trimmed() != "file") return;
    QFile current(m_resolvConf);
    if (!current.open(QIODevice::ReadOnly)) return;
    const QByteArray now = current.read(64 * 1024);
    current.close();
    if (now.startsWith(kMarker)) return;
    // A DHCP client (or the user) wrote a new file: that is the new original.
    qInfo("%s was rewritten by another program: the tunnel's DNS servers are applied again",
          qPrintable(m_resolvConf));
    if (const auto err = applyFile(servers)) qWarning("%s", qPrintable(*err));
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
            Commands::run(m_cmds.resolvconf,
                          {QStringLiteral("-d"), resolvconfRecord(), QStringLiteral("-f")});
    }
    QFile current(m_resolvConf);
    QByteArray now;
    if (current.open(QIODevice::ReadOnly)) now = current.readAll();
    current.close();
    // Only put the original back over our own text; if something else
    // rewrote the file since (a DHCP client), that is newer than our copy.
    if (now.startsWith(kMarker)) {
        std::optional<QByteArray> original = embeddedOriginal(now);
        QFile backup(backupPath());
        if (!original && backup.open(QIODevice::ReadOnly)) original = backup.readAll();
        if (original && !writeInPlace(m_resolvConf, *original)) {
            // The copy stays for the next attempt (disconnect or start-up).
            qWarning("could not restore %s", qPrintable(m_resolvConf));
            return;
        }
    }
    QFile::remove(backupPath());
    QFile::remove(modePath());
}

} // namespace tunneld

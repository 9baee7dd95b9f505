#pragma once

#include "commands.h"

#include <QString>
#include <QStringList>

// Points the system's name resolution at the tunnel's DNS servers while the
// tunnel is up, with the best mechanism the machine has:
//   systemd-resolved  per-link servers (and "~." for a full tunnel); it goes
//                     away with the link, so a crash cannot leave it behind;
//   resolvconf        an "IFACE" record with top priority, removed on down;
//   file              /etc/resolv.conf rewritten in place (renaming over it
//                     fails when it is a bind mount), the original kept in the
//                     state directory first and written back on down or by
//                     the next start-up sweep.

namespace tunneld {

enum class DnsMode { Auto, Resolved, Resolvconf, File, Off };
std::optional<DnsMode> parseDnsMode(const QString &text);

class Dns {
public:
    Dns(const Commands &cmds, DnsMode mode, QString ifname, QString resolvConf, QString stateDir);

    // Returns the reason on failure (the caller then sweeps).
    std::optional<QString> apply(const QStringList &servers, bool fullTunnel);
    // False with systemd-resolved, whose servers belong to the interface.
    bool worksWithoutInterface() const { return effectiveMode() != DnsMode::Resolved; }
    // apply() only writes files (resolv.conf, the state directory's copies)
    // and starts no program: it may run on a thread of its own.
    bool writesFile() const { return effectiveMode() == DnsMode::File; }
    // Undoes whatever apply did, also after a crash (reads the state directory).
    void restore();

    // File mode: a program rewrote the file since: write ours again.
    void reapplyIfReplaced(const QStringList &servers);

    // The file's text: our marker, the servers, then the original, each of
    // its lines behind kOriginalPrefix.
    static QByteArray resolvConfText(const QStringList &servers, const QByteArray &original = {});
    static std::optional<QByteArray> embeddedOriginal(const QByteArray &text);
    static DnsMode detectMode(const QString &symlinkTarget, const QByteArray &text, bool haveResolvectl,
                              bool haveResolvconf);
    // The resolvectl calls of resolved mode, in order: the link's servers
    // and, for a full tunnel, every name ("~.") and the default route.
    static QList<QStringList> resolvedCalls(const QString &ifname, const QStringList &servers,
                                            bool fullTunnel);
    static constexpr const char *kMarker =
        "# quelta-tunneld: tunnel DNS (the original comes back on disconnect)";
    static constexpr const char *kOriginalPrefix = "#quelta-tunneld original: ";

private:
    DnsMode effectiveMode() const;
    QString backupPath() const;
    QString resolvconfRecord() const;
    std::optional<QString> applyFile(const QStringList &servers);
    QString modePath() const;

    const Commands &m_cmds;
    DnsMode m_mode;
    QString m_ifname;
    QString m_resolvConf;
    QString m_stateDir;
};

} // namespace tunneld

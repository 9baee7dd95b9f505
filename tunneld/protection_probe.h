#pragma once

#include "config.h"

#include <QByteArray>
#include <QJsonArray>
#include <QString>
#include <QStringList>

#include <optional>

// The measurements behind the client's "Check my protection" that only root
// can make. Each one sends real packets and reports what the kernel did with
// them; none reads what the helper believes it set up.
namespace tunneld::protection {

// The firewall: a UDP packet per family that the routing sends out of the
// machine's own interfaces (a rule of priority kProbeRulePriority sends
// packets marked kProbeMark through the main table, for the few
// milliseconds of the check), to a documentation address (192.0.2.1,
// 2001:db8::1: never anybody's) on the discard port. A full tunnel's block
// drops it before it leaves ("stopped"); "sent" means it left in clear;
// "no route" that the main table has no way out for that family.
inline constexpr quint32 kProbeMark = 51821;
inline constexpr int kProbeRulePriority = 30990;
QJsonArray probeFirewall();

// DNS: the resolvers a program of this machine asks (resolv.conf, or
// systemd-resolved's own upstream list when resolv.conf names its stub) are
// each sent one question from a plain socket, as any program would; each
// answer's arrival interface is read from the packet (IP_PKTINFO). Entries:
// {"server", "via": interface or "", "error": text when none answered}.
// Waits up to `timeoutMs` for the answers; touches nothing of the helper,
// so it may run on any thread.
QJsonArray probeDns(const QString &resolvConf, int timeoutMs, quint16 port = 53);
// The name servers of a resolv.conf text.
QStringList nameServers(const QByteArray &resolvConf);
// A DNS question for the root's NS records with `id`; and whether `answer`
// is an answer to it.
QByteArray dnsQuestion(quint16 id);
bool isDnsAnswerTo(const QByteArray &answer, quint16 id);

// A split tunnel's networks: the interface the kernel routes a plain
// (unmarked) packet to the first host of each network through.
// Entries {"network", "via": interface or "", "error"}.
QJsonArray probeRoutes(const QList<Cidr> &networks);

} // namespace tunneld::protection

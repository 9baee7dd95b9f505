#pragma once
// Small, pure rewrites of WireGuard configuration texts shared by the plans
// that bring up a user's own server (the Quelta plan and the invited plan).
//
// Keys are matched without regard to case everywhere: servers send
// "AllowedIPs", "allowedips" or "Allowedips" and WireGuard treats them alike,
// so a rewrite that only knew one spelling would leave a second, stale line.

#include <QList>
#include <QPair>
#include <QString>
#include <optional>

namespace WgConfText {

// Ordered key → value pairs; the key's spelling here is the one written.
using Overrides = QList<QPair<QString, QString>>;

// Replaces or adds keys of every [Peer] section: each line of a [Peer]
// section whose key equals an override's key (any case) becomes
// "Key = value" (a key the section repeats is written once, where its first
// line was); an override the section lacks is appended at the end of that
// section, in the given order. Each section is judged on its own, so a second
// peer gets exactly the keys it lacks. Lines are split at line feeds (a
// carriage return stays with its line) and joined with line feeds; no final
// line feed is added. A text without a [Peer] section comes back unchanged.
QString patchPeerSections(const QString &conf, const Overrides &overrides);

// The /24 network ("a.b.c.0/24") of a private IPv4 address (10/8,
// 172.16/12, 192.168/16), the only kind of address that may become a LAN
// route. Anything else — blank, a host name, a public or loopback address,
// an IPv6 address, a malformed quad — gives nothing, and `why` (when given)
// says why, for the caller's log line.
std::optional<QString> privateLanSubnet(const QString &address, QString *why = nullptr);

// The tunnel's own network: the first address of the first Address line of
// [Interface], as its /24 network, when it is a private or shared (100.64/10)
// IPv4 address; otherwise nothing.
std::optional<QString> tunnelSubnet(const QString &conf);

// The value of the first `key` line (any case) inside `section` (e.g.
// "interface", "peer"; any case); nothing when absent.
std::optional<QString> firstValue(const QString &conf, const QString &section, const QString &key);

// Whether the text is a usable WireGuard configuration: an [Interface] with a
// PrivateKey and at least one [Peer] with a PublicKey. Used to accept a
// plain-text answer only when it really is a configuration.
bool looksLikeConfig(const QString &conf);

} // namespace WgConfText

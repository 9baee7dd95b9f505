/*
 * Turns the text of a WireGuard configuration into a checked TunnelConfig or a single error, and
 * writes such a configuration back as text for WireGuard's own tool. The parser goes through the
 * lines once: a section header decides whether interfaceKey() or peerKey() takes the settings
 * below it, and the first error ends the parse. Required settings are checked after the last line,
 * so the sections may come in either order. Addresses pass through canonicalAddress(), which gives
 * each one a single spelling that later comparisons rely on.
 */
#include "config.h"

#include <QRegularExpression>

#include <QSet>
#include <algorithm>

#include <arpa/inet.h>

namespace tunneld {

namespace {

// Converts the text to bytes and prints them back, trying IPv4 first: "2001:DB8:0:0::1" comes out
// as "2001:db8::1". `v6` is written only on success.
std::optional<QString> canonicalAddress(const QString &text, bool *v6) {
    const QByteArray raw = text.toLatin1();
    if (raw.isEmpty() || text.size() != raw.size()) return std::nullopt;
    unsigned char buf[16];
    char out[INET6_ADDRSTRLEN];
    if (inet_pton(AF_INET, raw.constData(), buf) == 1) {
        *v6 = false;
        inet_ntop(AF_INET, buf, out, sizeof out);
        return QString::fromLatin1(out);
    }
    if (inet_pton(AF_INET6, raw.constData(), buf) == 1) {
        *v6 = true;
        inet_ntop(AF_INET6, buf, out, sizeof out);
        return QString::fromLatin1(out);
    }
    return std::nullopt;
}

// At most five digits, enough for 65535, so the toInt() calls after it cannot overflow. The
// explicit range keeps to ASCII, where QChar::isDigit() would also take digits of other scripts.
bool allDigits(const QString &s) {
    if (s.isEmpty() || s.size() > 5) return false;
    for (QChar c : s)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    return true;
}

// `min` is 1 for real ports; PersistentKeepalive borrows this function with 0.
std::optional<int> parsePort(const QString &s, int min) {
    if (!allDigits(s)) return std::nullopt;
    const int v = s.toInt();
    if (v < min || v > 65535) return std::nullopt;
    return v;
}

// Labels of 1 to 63 letters, digits and inner hyphens, joined by dots; the look-ahead caps the
// whole name at 253. A single label is enough.
bool isHostName(const QString &host) {
    static const QRegularExpression re(
        QStringLiteral("^(?=.{1,253}$)([A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?)(\\.[A-Za-z0-9]([A-Za-z0-"
                       "9-]{0,61}[A-Za-z0-9])?)*$"));
    return re.match(host).hasMatch();
}

QStringList splitList(const QString &value) {
    QStringList out;
    for (const QString &part : value.split(QLatin1Char(',')))
        out.append(part.trimmed());
    return out;
}

enum class Section { None, Interface, Peer };

// Keys of wg-quick that the helper refuses on purpose, with the reason the
// user (or the support desk reading the log) gets to see.
const QHash<QString, QString> &refusedKeys() {
    // Looked up with the lower-cased key, so new entries need a lower-case key here. The value is
    // the spelling used in messages and compared in refusalReason().
    static const QHash<QString, QString> keys = {
        {QStringLiteral("preup"), QStringLiteral("PreUp")},
        {QStringLiteral("postup"), QStringLiteral("PostUp")},
        {QStringLiteral("predown"), QStringLiteral("PreDown")},
        {QStringLiteral("postdown"), QStringLiteral("PostDown")},
        {QStringLiteral("saveconfig"), QStringLiteral("SaveConfig")},
        {QStringLiteral("table"), QStringLiteral("Table")},
        {QStringLiteral("fwmark"), QStringLiteral("FwMark")},
    };
    return keys;
}

// Whatever is not named in the first two branches gets the wording about commands, so a key of
// another kind added to refusedKeys() needs its own branch here.
QString refusalReason(const QString &canonical) {
    if (canonical == QLatin1String("SaveConfig"))
        return QStringLiteral(
            "SaveConfig is not allowed: the tunnel helper never writes configuration files");
    if (canonical == QLatin1String("Table") || canonical == QLatin1String("FwMark"))
        return QStringLiteral("%1 is not allowed: the tunnel helper chooses routing tables and marks itself")
            .arg(canonical);
    return QStringLiteral("%1 is not allowed: the tunnel helper never runs commands from a configuration")
        .arg(canonical);
}

// A printable key name for messages; anything odd is not echoed.
QString displayKey(const QString &key) {
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_-]{1,40}$"));
    return re.match(key).hasMatch() ? key : QString();
}

// Good for one text only: the members collect state during run(), which moves the finished
// configuration out at the end.
class Parser {
public:
    ParseResult run(const QString &text);

private:
    ParseResult fail(QString message, int line = 0, QString key = {}) {
        return ParseResult{std::nullopt, ConfigError{std::move(message), line, std::move(key)}};
    }
    std::optional<ConfigError> interfaceKey(const QString &key, const QString &value, int line);
    std::optional<ConfigError> peerKey(const QString &key, const QString &value, int line);
    static ConfigError error(QString message, int line, QString key = {}) {
        return ConfigError{std::move(message), line, std::move(key)};
    }

    TunnelConfig m_config;
    QSet<QString> m_seenInterfaceKeys;
    // Emptied at every [Peer] header, so a key may appear once per peer.
    QSet<QString> m_seenPeerKeys;
    // Not reset between peers: the limit holds for the configuration as a whole.
    int m_allowedCount = 0;
    bool m_haveMtu = false;
};

// Matching uses the lower-cased key. Address and DNS may be repeated and add to their lists; every
// other key may appear once.
std::optional<ConfigError> Parser::interfaceKey(const QString &key, const QString &value, int line) {
    const QString k = key.toLower();
    const bool repeatable = k == QLatin1String("address") || k == QLatin1String("dns");
    // The key can be printed as written: an unknown one would have ended the parse at its first
    // appearance, so a repeated key is a known one.
    if (!repeatable && m_seenInterfaceKeys.contains(k))
        return error(QStringLiteral("%1 is given twice in [Interface]").arg(key), line, key);
    m_seenInterfaceKeys.insert(k);

    if (k == QLatin1String("privatekey")) {
        if (!isValidKey(value))
            return error(QStringLiteral("PrivateKey is not a valid key (base64 of 32 bytes)"), line,
                         QStringLiteral("PrivateKey"));
        m_config.privateKey = value;
    } else if (k == QLatin1String("address")) {
        for (const QString &item : splitList(value)) {
            const auto cidr = Cidr::parse(item);
            if (!cidr)
                return error(QStringLiteral("Address is not a valid address with prefix"), line,
                             QStringLiteral("Address"));
            // A /0 would put a default route into the main table; loopback
            // and link-local addresses belong to other interfaces.
            if (cidr->prefix == 0)
                return error(QStringLiteral("Address must not have the prefix /0"), line,
                             QStringLiteral("Address"));
            if (cidr->isLoopback() || cidr->isLinkLocal() || cidr->isMulticastOrUnspecified())
                return error(QStringLiteral("Address must not be a loopback, link-local, multicast or "
                                            "unspecified address"),
                             line, QStringLiteral("Address"));
            // Tested before appending, so the list never grows past the limit.
            if (m_config.addresses.size() >= kMaxAddresses)
                return error(QStringLiteral("too many addresses (at most %1)").arg(kMaxAddresses), line,
                             QStringLiteral("Address"));
            m_config.addresses.append(*cidr);
        }
    } else if (k == QLatin1String("dns")) {
        for (const QString &item : splitList(value)) {
            bool v6 = false;
            const auto addr = canonicalAddress(item, &v6);
            if (!addr)
                return error(QStringLiteral("DNS must list IP addresses"), line, QStringLiteral("DNS"));
            if (m_config.dns.size() >= kMaxDnsServers)
                return error(QStringLiteral("too many DNS servers (at most %1)").arg(kMaxDnsServers), line,
                             QStringLiteral("DNS"));
            // Comparing text is enough since `addr` is canonical: two spellings of one IPv6 server
            // become one entry.
            if (!m_config.dns.contains(*addr)) m_config.dns.append(*addr);
        }
    } else if (k == QLatin1String("mtu")) {
        const int v = allDigits(value) ? value.toInt() : -1;
        if (v < kMinMtu || v > kMaxMtu)
            return error(QStringLiteral("MTU must be between %1 and %2").arg(kMinMtu).arg(kMaxMtu), line,
                         QStringLiteral("MTU"));
        m_config.mtu = v;
        m_haveMtu = true;
    } else if (k == QLatin1String("listenport")) {
        const auto port = parsePort(value, 1);
        if (!port)
            return error(QStringLiteral("ListenPort must be a port number"), line,
                         QStringLiteral("ListenPort"));
        m_config.listenPort = *port;
    } else {
        // For an odd key displayKey() is empty and the message would hold two spaces; simplified()
        // turns it into "unknown key in [Interface]".
        return error(QStringLiteral("unknown key %1 in [Interface]").arg(displayKey(key)).simplified(), line,
                     displayKey(key));
    }
    return std::nullopt;
}

// Fills the newest peer. run() appends one before it switches to the peer section, so last() has
// an element to return.
std::optional<ConfigError> Parser::peerKey(const QString &key, const QString &value, int line) {
    const QString k = key.toLower();
    PeerConfig &peer = m_config.peers.last();
    // AllowedIPs is the one key a peer may repeat; further lines add to its list.
    if (k != QLatin1String("allowedips") && m_seenPeerKeys.contains(k))
        return error(QStringLiteral("%1 is given twice in a [Peer]").arg(key), line, key);
    m_seenPeerKeys.insert(k);

    if (k == QLatin1String("publickey")) {
        if (!isValidKey(value))
            return error(QStringLiteral("PublicKey is not a valid key (base64 of 32 bytes)"), line,
                         QStringLiteral("PublicKey"));
        peer.publicKey = value;
    } else if (k == QLatin1String("presharedkey")) {
        if (!isValidKey(value))
            return error(QStringLiteral("PresharedKey is not a valid key (base64 of 32 bytes)"), line,
                         QStringLiteral("PresharedKey"));
        peer.presharedKey = value;
    } else if (k == QLatin1String("endpoint")) {
        if (!isValidEndpoint(value))
            return error(QStringLiteral("Endpoint must be host:port or [IPv6]:port"), line,
                         QStringLiteral("Endpoint"));
        peer.endpoint = value;
    } else if (k == QLatin1String("allowedips")) {
        for (const QString &item : splitList(value)) {
            const auto cidr = Cidr::parse(item);
            if (!cidr)
                return error(QStringLiteral("AllowedIPs must list addresses with prefixes"), line,
                             QStringLiteral("AllowedIPs"));
            // Counts items as listed, before duplicates are dropped, so repeats use up the limit
            // as well.
            if (++m_allowedCount > kMaxAllowedIps)
                return error(QStringLiteral("too many AllowedIPs (at most %1)").arg(kMaxAllowedIps), line,
                             QStringLiteral("AllowedIPs"));
            // wg accepts "10.1.2.3/24", ip refuses it as a route: keep the network.
            const Cidr net = cidr->masked();
            if (!peer.allowedIps.contains(net)) peer.allowedIps.append(net);
        }
    } else if (k == QLatin1String("persistentkeepalive")) {
        if (value.compare(QLatin1String("off"), Qt::CaseInsensitive) == 0) {
            // The same value as a written 0; buildSetconfText() leaves the setting out for both.
            peer.persistentKeepalive = 0;
        } else {
            const auto v = parsePort(value, 0);
            if (!v || *v > kMaxKeepalive)
                return error(QStringLiteral("PersistentKeepalive must be off or 0 to %1").arg(kMaxKeepalive),
                             line, QStringLiteral("PersistentKeepalive"));
            peer.persistentKeepalive = *v;
        }
    } else {
        return error(QStringLiteral("unknown key %1 in [Peer]").arg(displayKey(key)).simplified(), line,
                     displayKey(key));
    }
    return std::nullopt;
}

ParseResult Parser::run(const QString &text) {
    // Measured in UTF-8 bytes, not characters, so text outside ASCII reaches the limit sooner.
    if (text.toUtf8().size() > kMaxConfigBytes)
        return fail(QStringLiteral("configuration too large (at most %1 bytes)").arg(kMaxConfigBytes));
    // inet_pton reads C strings and would stop at a NUL, leaving whatever follows it unchecked.
    if (text.contains(QChar(0))) return fail(QStringLiteral("configuration contains a NUL character"));

    Section section = Section::None;
    bool sawInterface = false;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        const int lineNo = i + 1;
        QString line = lines.at(i);
        // Must come before the control character check below, which would otherwise refuse every
        // line of a file with Windows line ends.
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1); // a Windows line end is white space, nothing more
        if (line.size() > kMaxLineLength)
            return fail(QStringLiteral("line %1 is too long").arg(lineNo), lineNo);
        // Runs before the comment is cut off, so control characters inside comments are refused
        // too.
        for (QChar c : line)
            if ((c.unicode() < 0x20 && c != QLatin1Char('\t')) || c.unicode() == 0x7f)
                return fail(QStringLiteral("line %1 contains a control character").arg(lineNo), lineNo);
        // A "#" starts a comment anywhere in the line, not just at its beginning. No base64 key or
        // address contains one.
        const int hash = line.indexOf(QLatin1Char('#'));
        if (hash >= 0) line.truncate(hash);
        line = line.trimmed();
        if (line.isEmpty()) continue;

        if (line.startsWith(QLatin1Char('['))) {
            // The whole line is compared, ignoring case: "[PEER]" passes, while "[ Peer ]" or text
            // after the bracket is an unknown section.
            const QString name = line.toLower();
            if (name == QLatin1String("[interface]")) {
                if (sawInterface) return fail(QStringLiteral("[Interface] is given twice"), lineNo);
                sawInterface = true;
                section = Section::Interface;
            } else if (name == QLatin1String("[peer]")) {
                if (m_config.peers.size() >= kMaxPeers)
                    return fail(QStringLiteral("too many peers (at most %1)").arg(kMaxPeers), lineNo);
                // Each header opens a new peer, and the settings that follow go to it until the
                // next header.
                m_config.peers.append(PeerConfig{});
                m_seenPeerKeys.clear();
                section = Section::Peer;
            } else {
                return fail(QStringLiteral("line %1: unknown section").arg(lineNo), lineNo);
            }
            continue;
        }

        const int eq = line.indexOf(QLatin1Char('='));
        // Covers a line without "=" and one that begins with it. As the line is trimmed, the key
        // is not empty after this.
        if (eq <= 0) return fail(QStringLiteral("line %1: expected Key = Value").arg(lineNo), lineNo);
        const QString key = line.left(eq).trimmed();
        // Split at the first "=", so the "=" that ends a base64 key stays part of the value.
        const QString value = line.mid(eq + 1).trimmed();

        // Comes before the section and value checks, so "PostUp =" gets its specific reason even
        // outside a section or without a value.
        const auto refused = refusedKeys().constFind(key.toLower());
        if (refused != refusedKeys().constEnd()) return fail(refusalReason(*refused), lineNo, *refused);
        if (section == Section::None)
            return fail(QStringLiteral("line %1: setting outside a section").arg(lineNo), lineNo);
        if (value.isEmpty())
            return fail(
                QStringLiteral("line %1: %2 needs a value").arg(lineNo).arg(displayKey(key)).simplified(),
                lineNo, displayKey(key));

        const auto err =
            section == Section::Interface ? interfaceKey(key, value, lineNo) : peerKey(key, value, lineNo);
        if (err) return ParseResult{std::nullopt, err};
    }

    // From here on something is missing rather than wrong, so these errors carry no line number.
    if (!sawInterface) return fail(QStringLiteral("missing [Interface] section"));
    if (m_config.privateKey.isEmpty())
        return fail(QStringLiteral("missing PrivateKey in [Interface]"), 0, QStringLiteral("PrivateKey"));
    if (m_config.addresses.isEmpty())
        return fail(QStringLiteral("missing Address in [Interface]"), 0, QStringLiteral("Address"));
    if (m_config.peers.isEmpty()) return fail(QStringLiteral("missing [Peer] section"));
    // Endpoint is not required: a peer may be left without one and buildSetconfText() then omits
    // it.
    for (const PeerConfig &peer : std::as_const(m_config.peers)) {
        if (peer.publicKey.isEmpty())
            return fail(QStringLiteral("missing PublicKey in a [Peer]"), 0, QStringLiteral("PublicKey"));
        if (peer.allowedIps.isEmpty())
            return fail(QStringLiteral("missing AllowedIPs in a [Peer]"), 0, QStringLiteral("AllowedIPs"));
    }
    return ParseResult{std::move(m_config), std::nullopt};
}

} // namespace

std::optional<Cidr> Cidr::parse(const QString &text) {
    const QString t = text.trimmed();
    const int slash = t.indexOf(QLatin1Char('/'));
    const QString addrText = slash < 0 ? t : t.left(slash);
    Cidr c;
    const auto addr = canonicalAddress(addrText, &c.v6);
    if (!addr) return std::nullopt;
    c.address = *addr;
    const int maxPrefix = c.v6 ? 128 : 32;
    if (slash < 0) {
        c.prefix = maxPrefix;
    } else {
        const QString p = t.mid(slash + 1);
        if (p.isEmpty() || p.size() > 3 || !allDigits(p)) return std::nullopt;
        c.prefix = p.toInt();
        // The upper bound depends on the family, so "/33" is refused for IPv4 and accepted for
        // IPv6.
        if (c.prefix > maxPrefix) return std::nullopt;
    }
    return c;
}

// Clears the bits behind the prefix byte by byte. It expects an address that parse() accepted, as
// the conversion result is not checked.
Cidr Cidr::masked() const {
    const QByteArray raw = address.toLatin1();
    unsigned char buf[16] = {};
    const int len = v6 ? 16 : 4;
    inet_pton(v6 ? AF_INET6 : AF_INET, raw.constData(), buf);
    for (int i = 0; i < len; ++i) {
        const int bits = std::clamp(prefix - i * 8, 0, 8);
        buf[i] &= static_cast<unsigned char>(0xff00 >> bits);
    }
    char out[INET6_ADDRSTRLEN];
    inet_ntop(v6 ? AF_INET6 : AF_INET, buf, out, sizeof out);
    return Cidr{QString::fromLatin1(out), prefix, v6};
}

namespace {
// Address bytes in network order, 4 or 16 of them, so at(0) is the leading byte for the range
// tests below.
QByteArray rawAddress(const Cidr &c) {
    unsigned char buf[16] = {};
    inet_pton(c.v6 ? AF_INET6 : AF_INET, c.address.toLatin1().constData(), buf);
    return QByteArray(reinterpret_cast<const char *>(buf), c.v6 ? 16 : 4);
}
// An IPv4 address inside ::ffff:0:0/96 counts as that IPv4 address.
QByteArray v4Part(const QByteArray &raw) {
    if (raw.size() == 4) return raw;
    static const QByteArray mapped = QByteArray(10, '\0') + QByteArray(2, '\xff');
    return raw.startsWith(mapped) ? raw.mid(12) : QByteArray();
}
} // namespace

bool Cidr::isLoopback() const {
    const QByteArray raw = rawAddress(*this);
    const QByteArray v4 = v4Part(raw);
    if (!v4.isEmpty()) return static_cast<unsigned char>(v4.at(0)) == 127;
    return raw == QByteArray(15, '\0') + '\1';
}

bool Cidr::isLinkLocal() const {
    const QByteArray raw = rawAddress(*this);
    const QByteArray v4 = v4Part(raw);
    if (!v4.isEmpty())
        return static_cast<unsigned char>(v4.at(0)) == 169 && static_cast<unsigned char>(v4.at(1)) == 254;
    return static_cast<unsigned char>(raw.at(0)) == 0xfe &&
           (static_cast<unsigned char>(raw.at(1)) & 0xc0) == 0x80;
}

// For IPv4 the mask 0xf0 keeps the top four bits, so first bytes 224 to 239 count as multicast;
// for IPv6 it is a first byte of 0xff. Unspecified means all bytes zero.
bool Cidr::isMulticastOrUnspecified() const {
    const QByteArray raw = rawAddress(*this);
    const QByteArray v4 = v4Part(raw);
    if (!v4.isEmpty())
        return v4 == QByteArray(4, '\0') || (static_cast<unsigned char>(v4.at(0)) & 0xf0) == 0xe0;
    return raw == QByteArray(16, '\0') || static_cast<unsigned char>(raw.at(0)) == 0xff;
}

// One default route at any peer is enough. IPv4 and IPv6 are asked separately, because a
// configuration may send all traffic of one family through the tunnel and not the other.
bool TunnelConfig::fullTunnel4() const {
    for (const PeerConfig &p : peers)
        for (const Cidr &c : p.allowedIps)
            if (!c.v6 && c.isDefaultRoute()) return true;
    return false;
}

bool TunnelConfig::fullTunnel6() const {
    for (const PeerConfig &p : peers)
        for (const Cidr &c : p.allowedIps)
            if (c.v6 && c.isDefaultRoute()) return true;
    return false;
}

// Default routes are left out, as fullTunnel4() and fullTunnel6() report them. A network listed by
// two peers appears once, in order of first mention.
QList<Cidr> TunnelConfig::splitRoutes() const {
    QList<Cidr> out;
    for (const PeerConfig &p : peers)
        for (const Cidr &c : p.allowedIps)
            if (!c.isDefaultRoute() && !out.contains(c)) out.append(c);
    return out;
}

// The largest interval of all peers in the configuration, or 0 when none has one.
int TunnelConfig::maxKeepalive() const {
    int m = 0;
    for (const PeerConfig &p : peers)
        m = std::max(m, p.persistentKeepalive);
    return m;
}

// Absent entries mean "not known": the line is added only when above 0 and the key only when it
// could be named.
QVariantMap ConfigError::details() const {
    QVariantMap d;
    if (line > 0) d.insert(QStringLiteral("line"), line);
    if (!key.isEmpty()) d.insert(QStringLiteral("key"), key);
    return d;
}

ParseResult parseConfig(const QString &text) {
    return Parser().run(text);
}

// All or nothing: one bad item rejects the list. `max` is held against the items as given, before
// duplicates are dropped, and an empty list yields an empty result, not a failure.
std::optional<QStringList> parseHostAddresses(const QStringList &items, int max) {
    if (items.size() > max) return std::nullopt;
    QStringList out;
    for (const QString &item : items) {
        // Cidr::parse() would accept a prefix, so the slash is refused first; only plain host
        // addresses may pass.
        if (item.contains(QLatin1Char('/'))) return std::nullopt;
        const auto c = Cidr::parse(item);
        if (!c || c->isLoopback() || c->isLinkLocal() || c->isMulticastOrUnspecified()) return std::nullopt;
        if (!out.contains(c->address)) out.append(c->address);
    }
    return out;
}

bool isValidKey(const QString &base64) {
    // 32 bytes take 43 base64 characters and one "=". The 43 characters carry 258 bits for 256
    // bits of key, which leaves the two spare bits that the final comparison checks.
    if (base64.size() != 44 || base64.at(43) != QLatin1Char('=')) return false;
    const QByteArray raw = base64.toLatin1();
    auto decoded = QByteArray::fromBase64Encoding(raw, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != 32) return false;
    // Only the canonical spelling: the unused low bits of the last character are zero.
    return decoded.decoded.toBase64() == raw;
}

bool isValidEndpoint(const QString &endpoint) {
    if (endpoint.size() > 260) return false;
    // The last colon separates the port, since an IPv6 host has colons of its own:
    // "[2001:db8::1]:51820" splits into "[2001:db8::1]" and "51820".
    const int colon = endpoint.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0) return false;
    if (!parsePort(endpoint.mid(colon + 1), 1)) return false;
    const QString host = endpoint.left(colon);
    bool v6 = false;
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        return canonicalAddress(host.mid(1, host.size() - 2), &v6).has_value() && v6;
    if (canonicalAddress(host, &v6)) return !v6; // a bare IPv6 address needs brackets
    // No top-level domain starts with a digit: "127.1", "10.1" or "0x7f.1"
    // are short or hex IPv4 forms the resolver would turn into addresses.
    const QString tld = host.section(QLatin1Char('.'), -1);
    // The empty case is a name that ends in a dot, such as "example.com.".
    if (tld.isEmpty() || tld.at(0).isDigit()) return false;
    return isHostName(host);
}

bool isValidInterfaceName(const QString &name) {
    // Linux allows interface names of at most 15 characters. The pattern admits dots, so "." and
    // ".." have to be excluded by name.
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_.-]{1,15}$"));
    return re.match(name).hasMatch() && name != QLatin1String(".") && name != QLatin1String("..");
}

// Writes only what WireGuard's setconf format knows; Address, DNS and MTU are wg-quick settings
// and are left out. Values are copied without a check, so the configuration must come from
// parseConfig(). The result contains the private key in clear text and must not reach a log.
QByteArray buildSetconfText(const TunnelConfig &config, quint32 fwmark) {
    QByteArray out;
    out += "[Interface]\nPrivateKey = " + config.privateKey.toLatin1() + '\n';
    if (config.listenPort) out += "ListenPort = " + QByteArray::number(*config.listenPort) + '\n';
    // The mark comes from the caller, as the parser refuses FwMark in a configuration; 0 means no
    // mark.
    if (fwmark) out += "FwMark = " + QByteArray::number(fwmark) + '\n';
    for (const PeerConfig &p : config.peers) {
        out += "\n[Peer]\nPublicKey = " + p.publicKey.toLatin1() + '\n';
        if (!p.presharedKey.isEmpty()) out += "PresharedKey = " + p.presharedKey.toLatin1() + '\n';
        if (!p.endpoint.isEmpty()) out += "Endpoint = " + p.endpoint.toLatin1() + '\n';
        // Never an empty list for a parsed configuration, because run() refuses a peer without
        // AllowedIPs.
        QStringList allowed;
        for (const Cidr &c : p.allowedIps)
            allowed.append(c.text());
        out += "AllowedIPs = " + allowed.join(QStringLiteral(", ")).toLatin1() + '\n';
        if (p.persistentKeepalive > 0)
            out += "PersistentKeepalive = " + QByteArray::number(p.persistentKeepalive) + '\n';
    }
    return out;
}

} // namespace tunneld

/*
 * Reads and edits WireGuard configuration text line by line. Section names and keys are
 * lower-cased before they are compared, so matching ignores case. patchPeerSections rewrites the
 * text, while firstValue looks up one entry and serves both tunnelSubnet and looksLikeConfig. The
 * two subnet functions share a strict IPv4 parser and give a /24 or nothing.
 */
#include "tunnel/wg_conf_text.h"

#include <QStringList>

namespace WgConfText {

namespace {

// The lower-cased key of a "Key = Value" line, or an empty string.
QString keyOf(const QString &trimmed) {
    const qsizetype eq = trimmed.indexOf(QLatin1Char('='));
    // Covers a missing "=" as well as a line that starts with one. A commented entry such as "#
    // MTU = 1400" yields "# mtu", so it does not match "mtu".
    if (eq <= 0) return {};
    return trimmed.left(eq).trimmed().toLower();
}

bool isHeader(const QString &trimmed) {
    return trimmed.startsWith(QLatin1Char('['));
}

QString headerName(const QString &trimmed) {
    QString t = trimmed.toLower();
    if (t.startsWith(QLatin1Char('['))) t.remove(0, 1);
    if (t.endsWith(QLatin1Char(']'))) t.chop(1);
    return t.trimmed();
}

// Parses a strict dotted quad ("10.0.0.1"); no short forms, no leading signs.
std::optional<quint32> parseQuad(const QString &s) {
    const QStringList parts = s.split(QLatin1Char('.'));
    if (parts.size() != 4) return std::nullopt;
    quint32 v = 0;
    for (const QString &p : parts) {
        // Three digits at most keep toInt far from overflow; "010" passes and reads as decimal 10.
        if (p.isEmpty() || p.size() > 3) return std::nullopt;
        for (QChar c : p)
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
        const int n = p.toInt();
        if (n > 255) return std::nullopt;
        v = (v << 8) | quint32(n);
    }
    return v;
}

bool inNet(quint32 a, quint32 net, int bits) {
    // Shifting a 32-bit value by 32 is undefined, so zero bits gets its own mask; 12 bits gives
    // 0xFFF00000.
    const quint32 mask = bits == 0 ? 0 : ~quint32(0) << (32 - bits);
    return (a & mask) == (net & mask);
}

bool isPrivate(quint32 a) {
    return inNet(a, 0x0A000000, 8) || inNet(a, 0xAC100000, 12) || inNet(a, 0xC0A80000, 16);
}

QString net24(quint32 a) {
    return QStringLiteral("%1.%2.%3.0/24").arg(a >> 24).arg((a >> 16) & 0xff).arg((a >> 8) & 0xff);
}

} // namespace

// Applies the overrides to each [Peer] section; lines elsewhere are copied as they are, and text
// without a peer comes back unchanged.
QString patchPeerSections(const QString &conf, const Overrides &overrides) {
    const QStringList lines = conf.split(QLatin1Char('\n'));
    QStringList out;
    out.reserve(lines.size() + overrides.size());
    bool inPeer = false;
    QList<bool> written(overrides.size(), false);

    auto closePeer = [&] {
        if (!inPeer) return;
        for (qsizetype i = 0; i < overrides.size(); ++i)
            if (!written[i]) out << overrides[i].first + QStringLiteral(" = ") + overrides[i].second;
    };

    for (const QString &line : lines) {
        const QString t = line.trimmed();
        if (isHeader(t)) {
            // Must run before the new header is copied, or the previous peer's missing overrides
            // would land in the next section.
            closePeer();
            inPeer = headerName(t) == QLatin1String("peer");
            written.fill(false);
            out << line;
            continue;
        }
        if (inPeer) {
            const QString key = keyOf(t);
            bool replaced = false;
            for (qsizetype i = 0; !key.isEmpty() && i < overrides.size(); ++i) {
                if (overrides[i].first.toLower() != key) continue;
                // A key the section repeats is written once: the override
                // stands for all of its lines.
                if (!written[i]) out << overrides[i].first + QStringLiteral(" = ") + overrides[i].second;
                written[i] = true;
                replaced = true;
                break;
            }
            if (replaced) continue;
        }
        out << line;
    }
    // The last peer has no following header to close it.
    closePeer();
    return out.join(QLatin1Char('\n'));
}

std::optional<QString> privateLanSubnet(const QString &address, QString *why) {
    const QString a = address.trimmed();
    auto fail = [&](const QString &reason) -> std::optional<QString> {
        if (why) *why = reason;
        return std::nullopt;
    };
    if (a.isEmpty()) return fail(QStringLiteral("no address"));
    const auto quad = parseQuad(a);
    if (!quad) return fail(QStringLiteral("\"%1\" is not an IPv4 address").arg(a));
    if (!isPrivate(*quad)) return fail(QStringLiteral("%1 is not a private IPv4 address").arg(a));
    return net24(*quad);
}

std::optional<QString> tunnelSubnet(const QString &conf) {
    const auto value = firstValue(conf, QStringLiteral("interface"), QStringLiteral("address"));
    if (!value) return std::nullopt;
    QString first = value->section(QLatin1Char(','), 0, 0).trimmed();
    first = first.section(QLatin1Char('/'), 0, 0).trimmed();
    const auto quad = parseQuad(first);
    if (!quad) return std::nullopt;
    if (!isPrivate(*quad) && !inNet(*quad, 0x64400000, 10)) return std::nullopt;
    return net24(*quad);
}

// Searches each section of that name until a key matches. An entry with nothing after "=" gives an
// empty string, not nullopt, which is why looksLikeConfig tests for both.
std::optional<QString> firstValue(const QString &conf, const QString &section, const QString &key) {
    const QString wantSection = section.toLower();
    const QString wantKey = key.toLower();
    bool inside = false;
    for (const QString &line : conf.split(QLatin1Char('\n'))) {
        const QString t = line.trimmed();
        if (isHeader(t)) {
            inside = headerName(t) == wantSection;
            continue;
        }
        if (!inside || keyOf(t) != wantKey) continue;
        // Cutting at the first "=" keeps a key's base64 padding in the value.
        return t.mid(t.indexOf(QLatin1Char('=')) + 1).trimmed();
    }
    return std::nullopt;
}

bool looksLikeConfig(const QString &conf) {
    const auto priv = firstValue(conf, QStringLiteral("interface"), QStringLiteral("privatekey"));
    const auto pub = firstValue(conf, QStringLiteral("peer"), QStringLiteral("publickey"));
    return priv && !priv->isEmpty() && pub && !pub->isEmpty();
}

} // namespace WgConfText

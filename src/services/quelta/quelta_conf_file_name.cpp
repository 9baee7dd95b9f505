#include "quelta/quelta_conf_file_name.h"

namespace {
constexpr int kMaxTunnelName = 15;

QString safe(const QString &text) {
    // Compatibility decomposition splits "ó" into "o" and its accent, and
    // "ﬁ" into "fi"; the accents are then dropped.
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    QString out;
    for (const QChar c : decomposed) {
        if (c.category() == QChar::Mark_NonSpacing) continue;
        const bool allowed = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                             (c >= u'0' && c <= u'9') || c == u'_' || c == u'=' || c == u'+' || c == u'.' ||
                             c == u'-';
        const QChar next = allowed ? c : QChar(u'_');
        // One "_" for a run of blanks or symbols.
        if (next == u'_' && out.endsWith(u'_')) continue;
        out.append(next);
    }
    // No leading dot (a hidden file) and no separators at either end.
    auto trimmable = [](QChar c) { return c == u'_' || c == u'.' || c == u'-'; };
    while (!out.isEmpty() && trimmable(out.front()))
        out.remove(0, 1);
    out.truncate(kMaxTunnelName);
    while (!out.isEmpty() && trimmable(out.back()))
        out.chop(1);
    return out;
}
} // namespace

QString QueltaConfFileName::make(const QString &comment, const QString &clientName) {
    QString name = safe(comment);
    if (name.isEmpty()) name = safe(clientName);
    if (name.isEmpty()) name = QStringLiteral("wireguard");
    return name + QStringLiteral(".conf");
}

/*
 * Keeps planted faults in an ordered list and applies them to requests. A rule starts as JSON that
 * parse checks, add numbers it and appends it, and take picks the first rule in the list that
 * matches a request and uses up one of its count. What take returns is a copy, so the caller can
 * still act on a rule that has just left the list. The rewrite in transformed does not touch the
 * list: it works on a rule and a finished reply alone.
 */
#include "fault_rules.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace devserver {

// Shows "count" as the requests still left, not the number first asked for. The planted body and
// its content type are left out.
QJsonObject FaultRule::toJson() const {
    return QJsonObject{
        {QStringLiteral("id"), id},         {QStringLiteral("method"), QString::fromLatin1(method)},
        {QStringLiteral("path"), path},     {QStringLiteral("count"), remaining},
        {QStringLiteral("status"), status}, {QStringLiteral("delay_ms"), delayMs},
        {QStringLiteral("close"), close},   {QStringLiteral("transform"), transform}};
}

// Stops at the first wrong member, so the 400 names a single one. Optional members that are absent
// keep the defaults of FaultRule, such as a count of 1 and status 0.
std::optional<FaultRule> FaultRules::parse(const QJsonObject &o, Reply &error) {
    FaultRule r;
    const auto path = o.value(QLatin1String("path"));
    if (!path.isString() || !path.toString().startsWith(QLatin1Char('/'))) {
        error = Reply::fieldError(QStringLiteral("path"), QStringLiteral("a path starting with /"));
        return std::nullopt;
    }
    r.path = path.toString();
    const auto method = o.value(QLatin1String("method"));
    if (!method.isUndefined() && !method.isNull()) {
        if (!method.isString()) {
            error = Reply::fieldError(QStringLiteral("method"), QStringLiteral("must be a string"));
            return std::nullopt;
        }
        // Upper case here because take compares the method byte for byte: a rule given as "get"
        // has to match a request's "GET".
        r.method = method.toString().toUpper().toLatin1();
    }
    // Reads an optional integer within min and max; absent or null leaves the default in place.
    // JSON numbers are doubles, and toInt gives 0 for one with a fraction, so 2.5 fails the
    // comparison (2.5 against 0) and is refused.
    auto intMember = [&](const char *key, int &out, int min, int max) {
        const auto v = o.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull()) return true;
        if (!v.isDouble() || v.toDouble() != double(v.toInt()) || v.toInt() < min || v.toInt() > max) {
            error = Reply::fieldError(QLatin1String(key),
                                      QStringLiteral("an integer from %1 to %2").arg(min).arg(max));
            return false;
        }
        out = v.toInt();
        return true;
    };
    if (!intMember("count", r.remaining, -1, 1000000) || !intMember("status", r.status, 0, 599) ||
        !intMember("delay_ms", r.delayMs, 0, 600000))
        return std::nullopt;
    // The range check lets 0 through because it lies between -1 and the maximum, but take removes
    // a rule once its count reaches 0, so a rule may not start there.
    if (r.remaining == 0) {
        error = Reply::fieldError(QStringLiteral("count"), QStringLiteral("must not be 0"));
        return std::nullopt;
    }
    // 0 stands for the real answer and passes; 1 to 99 are within the range above but are no HTTP
    // status, so 42 is refused here.
    if (r.status != 0 && r.status < 100) {
        error = Reply::fieldError(QStringLiteral("status"), QStringLiteral("an HTTP status"));
        return std::nullopt;
    }
    const auto close = o.value(QLatin1String("close"));
    if (!close.isUndefined() && !close.isBool()) {
        error = Reply::fieldError(QStringLiteral("close"), QStringLiteral("must be true or false"));
        return std::nullopt;
    }
    r.close = close.toBool(false);
    // A string is sent as it stands, as plain text; an object or a list is written as compact JSON
    // and keeps the default JSON content type. An explicit "content_type" read below overrides
    // either.
    const auto body = o.value(QLatin1String("body"));
    if (body.isString()) {
        r.body = body.toString().toUtf8();
        r.contentType = "text/plain; charset=utf-8";
    } else if (body.isObject()) {
        r.body = QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact);
    } else if (body.isArray()) {
        r.body = QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact);
    } else if (!body.isUndefined() && !body.isNull()) {
        error = Reply::fieldError(QStringLiteral("body"), QStringLiteral("a string, an object or a list"));
        return std::nullopt;
    }
    const auto type = o.value(QLatin1String("content_type"));
    if (type.isString()) r.contentType = type.toString().toLatin1();
    const auto transform = o.value(QLatin1String("transform"));
    if (!transform.isUndefined() && !transform.isNull()) {
        static const QStringList known{QStringLiteral("empty_conf"), QStringLiteral("plain_conf"),
                                       QStringLiteral("lower_case_keys")};
        if (!transform.isString() || !known.contains(transform.toString())) {
            error =
                Reply::fieldError(QStringLiteral("transform"),
                                  QStringLiteral("\"empty_conf\", \"plain_conf\" or \"lower_case_keys\""));
            return std::nullopt;
        }
        r.transform = transform.toString();
    }
    // A rule must have some effect. A body alone does not count, since it is only the content of a
    // planted answer and that needs a status.
    if (r.status == 0 && r.delayMs == 0 && !r.close && r.transform.isEmpty()) {
        error = Reply::error(
            400, QStringLiteral("a fault needs \"status\", \"delay_ms\", \"close\" or \"transform\""),
            QStringLiteral("invalid"));
        return std::nullopt;
    }
    return r;
}

// Ids start at 1, and clear leaves m_seq alone, so an id is not given out again after the rules
// are cleared.
int FaultRules::add(FaultRule rule) {
    rule.id = ++m_seq;
    m_rules.append(rule);
    return rule.id;
}

// Rules are tried in the order they were added, so an earlier broad rule hides a later exact one
// until it is used up.
std::optional<FaultRule> FaultRules::take(const QByteArray &method, const QString &path) {
    for (int i = 0; i < m_rules.size(); ++i) {
        auto &r = m_rules[i];
        const bool pathMatches =
            r.path.endsWith(QLatin1Char('*')) ? path.startsWith(r.path.chopped(1)) : path == r.path;
        if (!pathMatches || (!r.method.isEmpty() && r.method != method)) continue;
        // The copy must come before removeAt, which leaves the reference r invalid. It holds the
        // count from before this request, so the last use returns a rule with remaining 1. A count
        // of -1 is never lowered and the rule stays.
        FaultRule hit = r;
        if (r.remaining > 0 && --r.remaining == 0) m_rules.removeAt(i);
        return hit;
    }
    return std::nullopt;
}

// Replies outside 200 to 299, bodies that are not a JSON object and objects without "conf" come
// back unchanged.
Reply FaultRules::transformed(const FaultRule &rule, Reply reply) {
    if (rule.transform.isEmpty() || reply.status < 200 || reply.status > 299) return reply;
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(reply.body, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject()) return reply;
    QJsonObject o = doc.object();
    const QString conf = o.value(QLatin1String("conf")).toString();
    if (!o.contains(QLatin1String("conf"))) return reply;
    if (rule.transform == QLatin1String("empty_conf")) {
        o.insert(QStringLiteral("conf"), QString());
    } else if (rule.transform == QLatin1String("plain_conf")) {
        reply.body = conf.toUtf8();
        reply.contentType = "text/plain; charset=utf-8";
        return reply;
    } else if (rule.transform == QLatin1String("lower_case_keys")) {
        // Only the text before the first "=" is lowered: "PrivateKey = AbC=" becomes "privatekey =
        // AbC=". Values are case-sensitive and may themselves end in "=". Section lines starting
        // with "[" keep their case.
        QStringList lines = conf.split(QLatin1Char('\n'));
        for (QString &line : lines) {
            const qsizetype eq = line.indexOf(QLatin1Char('='));
            if (eq > 0 && !line.trimmed().startsWith(QLatin1Char('[')))
                line = line.left(eq).toLower() + line.mid(eq);
        }
        o.insert(QStringLiteral("conf"), lines.join(QLatin1Char('\n')));
    }
    reply.body = QJsonDocument(o).toJson(QJsonDocument::Compact);
    return reply;
}

QJsonArray FaultRules::toJson() const {
    QJsonArray a;
    for (const auto &r : m_rules)
        a.append(r.toJson());
    return a;
}

} // namespace devserver

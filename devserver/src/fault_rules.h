#pragma once

#include "http_types.h"

#include <QJsonObject>
#include <QList>

#include <optional>

namespace devserver {

// Faults the control API plants for tests: the next N requests to a path
// answer a given status, answer late, or lose their connection.
struct FaultRule {
    int id = 0;
    QByteArray method; // empty = any method
    QString path;      // exact path, or a prefix when it ends with "*"
    int remaining = 1; // requests it still applies to; -1 = until cleared
    int status = 0;    // 0 = let the real handler answer (after the delay)
    QByteArray body;   // body of the planted answer
    QByteArray contentType = "application/json";
    int delayMs = 0;
    bool close = false; // drop the connection without answering
    // Rewrites the real answer of a configuration download instead of
    // replacing it: "empty_conf" (the "conf" member empty), "plain_conf" (the
    // configuration alone, as text/plain), "lower_case_keys" (every key of
    // the configuration in lower case). Empty = no rewrite.
    QString transform;
    QJsonObject toJson() const;
};

class FaultRules {
public:
    // Parses a rule from a control request; nothing and a 400 in `error` when it is wrong.
    static std::optional<FaultRule> parse(const QJsonObject &o, Reply &error);
    int add(FaultRule rule);
    void clear() { m_rules.clear(); }
    // The rule that applies to this request (and counts it), if any.
    std::optional<FaultRule> take(const QByteArray &method, const QString &path);
    // The real answer after the rule's rewrite (unchanged when it has none or
    // the answer carries no "conf").
    static Reply transformed(const FaultRule &rule, Reply reply);
    QJsonArray toJson() const;

private:
    QList<FaultRule> m_rules;
    int m_seq = 0;
};

} // namespace devserver

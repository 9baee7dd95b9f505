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
    QJsonArray toJson() const;

private:
    QList<FaultRule> m_rules;
    int m_seq = 0;
};

} // namespace devserver

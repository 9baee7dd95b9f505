#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

// "Check my protection": a list of measurements, each with a tick or a
// cross, of what the user's connected tunnel really does. Nothing is read
// from the client's own idea of the tunnel; every row is measured:
//
// | row      | how                                                            |
// |----------|----------------------------------------------------------------|
// | address  | the IP echo (ip_echo_url), asked the way every program asks: it |
// |          | must see the server's address (a full tunnel)                  |
// | dns      | the helper asks each of the machine's resolvers and reads the  |
// |          | interface each answer came in on: the tunnel's                 |
// | ipv6     | the IPv6 echo (ip_echo6_url): it must see no address of this   |
// |          | machine's own networks (through the tunnel, or not at all)     |
// | firewall | the helper sends a packet that the routing would take out of   |
// |          | the machine's own interface: the block must stop it            |
// | route    | a split tunnel's networks: the interface the kernel takes to   |
// |          | each; the rest goes direct on purpose                          |
struct ProtectionRow {
    enum class Verdict { Pass, Fail, Info };
    QString key; // "address", "dns", "ipv6", "firewall", "route", "direct"
    Verdict verdict = Verdict::Info;
    QString title;  // translated
    QString detail; // translated, with what was measured
};

class ProtectionCheck {
public:
    // What was measured, gathered by run().
    struct Measured {
        QVariantMap helper; // the helper's "checkProtection" answer
        QString helperError;
        std::optional<QString> seen4; // the address the IP echo saw
        QString echo4Error;
        std::optional<QString> seen6; // the address the IPv6 echo saw
        QString echo6Error;
        bool echo6TimedOut = false;
        QStringList serverAddresses; // the endpoints' addresses (names looked up)
        QStringList ownAddresses;    // this machine's, outside the tunnel
    };

    // Runs every measurement (bounded by Durations::protectionCheckRequest
    // each, all at once) and judges them.
    static QCoro::Task<QList<ProtectionRow>> run();
    // The rows for what was measured.
    static QList<ProtectionRow> judge(const Measured &m);
    // "pass", "fail" or "info".
    static QString verdictName(ProtectionRow::Verdict v);
    // "key=verdict" of each row, in order (the log line of a check).
    static QStringList summary(const QList<ProtectionRow> &rows);
    // The first address of the family in an echo's answer: a bare address, a
    // JSON {"ip": …} or a sentence that names it.
    static std::optional<QString> addressIn(const QByteArray &body, bool v6);
};

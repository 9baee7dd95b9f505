#pragma once

#include <QColor>
#include <QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// What the client keeps of a support ticket.
struct Ticket {
    QString subject;
    QString status = QStringLiteral("open");
    QString statusDisplay;
    std::optional<QDateTime> createdAt;

    static Ticket fromJson(const QJsonObject &o);
};

// The user's support tickets on the back end: list them and open a new one.
// Both calls go through the authenticated-request wrapper with exactly two
// headers (Authorization, Content-Type) and are bounded by `ticketsRequest`
// per attempt. Neither reports why it failed.
class TicketsService {
public:
    // The form's categories, in the order it offers them ("connection" first,
    // the default).
    static const QStringList &categories();
    // The chip colour of a status: open blue, in progress amber, closed green,
    // anything else grey.
    static QColor statusColor(const QString &status);

    // Never fails: an empty list on any failure.
    static QCoro::Task<QList<Ticket>> list();
    // The created ticket, or nothing on any failure.
    static QCoro::Task<std::optional<Ticket>> create(QString category, QString description, QString subject);

    static QList<Ticket> parseList(const QByteArray &body, bool *ok = nullptr);
};

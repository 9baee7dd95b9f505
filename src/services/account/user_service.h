#pragma once

#include <QCoroTask>
#include <QJsonValue>
#include <QString>

#include <optional>

// The account's personal data as the back end keeps it.
struct UserProfile {
    QString email;
    std::optional<QString> firstName, lastName, phone, dni, address, city, provance, country, plan;
    static UserProfile fromJson(const QJsonObject &obj);
};

// Reads and updates the profile and changes the password. Requests go through
// the session wrapper; the profile calls carry "X-Service" = `service`.
class UserService {
public:
    // Network errors and time-outs reach the caller.
    static QCoro::Task<std::optional<UserProfile>> fetchMe(QString service);
    static QCoro::Task<bool> updateMe(QString firstName, QString lastName, QString phone, QString dni,
                                      QString address, QString city, QString province, QString country,
                                      QString service);
    // Never fails.
    static QCoro::Task<bool> changePassword(QString current, QString newPassword);
    static std::optional<QJsonObject> _extractMap(const QJsonValue &value);
};

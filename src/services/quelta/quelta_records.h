#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// The records the Quelta back end exchanges about a user's own server. Every
// reader is tolerant: members come in snake case or camel case, booleans as
// booleans, numbers or words, and a missing member gets its default.

// The fixed device number of this client on the user's server: part of every
// device-scoped path and of several preference keys.
namespace QueltaDevice {
inline constexpr qint64 id = 15;
}

enum class QueltaClientType { admin, invited };

// "invited", "invite" and "guest" (any case, blanks around) are `invited`;
// anything else, absent and null included, is `admin`.
QueltaClientType parseQueltaClientType(const QJsonValue &value);

struct QueltaClientRecord {
    qint64 id = 0;
    QueltaClientType clientType = QueltaClientType::admin;
    QString vpnClientName;
    QString firstName;
    QString lastName;
    QString email;
    QString comments;
    bool acceptedTerms = false;
    bool isConnected = false;
    std::optional<QString> lastConnection;
    QDateTime createdAt;

    static QueltaClientRecord fromJson(const QJsonObject &map);

    // The snake-case member, else the camel-case one, as text; empty when both
    // are absent or null. Not trimmed.
    static QString _pickString(const QJsonObject &map, const QString &snake, const QString &camel);
    // Boolean as it is, number non-zero, text "true"/"1"/"yes"/"y".
    static bool _pickBool(const QJsonObject &map, const QString &snake, const QString &camel);
    // ISO-8601 (zone → UTC, none → local); absent or unreadable → now.
    static QDateTime _parseDate(const QJsonValue &value);
};

// What the add-client dialog hands to `createClient`.
struct QueltaClientCreateRequest {
    QueltaClientType clientType = QueltaClientType::admin;
    QString vpnClientName;
    QString comments;
    bool acceptedTerms = false;
    QString firstName;
    QString lastName;
    QString email;
    bool authorizedEmail = false;
    QString password;

    // Ordered body; an `admin` request never carries names, e-mail or password.
    QByteArray toJson() const;
};

struct QueltaConnectedUser {
    QString name;
    QString remoteIp;
    QString virtualIp;
    QString bytesReceived;
    QString bytesSent;
    QString connectedSince;
    bool isOnline = false;

    static QueltaConnectedUser fromJson(const QJsonObject &map);
};

struct QueltaSystemStatus {
    QString systemLoad;
    QString uptime;
    QString memoryUsage;
    QString ip;
    QString cpuTemp;
    std::optional<QString> localIp; // trimmed; blank → none

    // Accepts the spaced labels of a server's summary ("System load",
    // "Up time", "Memory usage", "IP", "CPU temp") as well as the API names.
    static QueltaSystemStatus fromJson(const QJsonObject &map);
};

struct QueltaServerSettings {
    bool vpnEnabled = true;
    bool autoUpdates = true;
    bool nightlyReboot = false;
    bool sendDiagnostics = false;

    static QueltaServerSettings fromJson(const QJsonObject &map);
    // Boolean, number non-zero, text "true"/"1"/"yes" ("y" is false here).
    static bool _b(const QJsonValue &value, bool fallback);
};

// One client's configuration as `fetchClientConf` gives it.
struct QueltaClientConf {
    QString conf;                   // never blank
    std::optional<QString> localIp; // as the back end sent it, untrimmed
};

/*
 * Turns the back end's JSON objects into plain records and builds the body of a create request.
 * The readers find a member with pick or present, which treat null like an absent member, then
 * convert it with textOr, truthy or a parser of their own. A value that cannot be used ends as a
 * default instead of an error, so one bad member does not lose the rest of the record. Nothing is
 * kept between calls.
 */
#include "quelta/quelta_records.h"

#include "core/http.h"

namespace {

const QString kDash = QStringLiteral("—");

bool present(const QJsonObject &map, const QString &key) {
    const QJsonValue v = map.value(key);
    return !v.isUndefined() && !v.isNull();
}

// The first present, non-null member of `keys`; undefined when none is.
QJsonValue pick(const QJsonObject &map, std::initializer_list<const char *> keys) {
    // The order of the names decides: with both "client_type" and "type" present, the one listed
    // first wins and the other is not looked at.
    for (const char *k : keys) {
        const QString key = QString::fromUtf8(k);
        if (present(map, key)) return map.value(key);
    }
    return QJsonValue(QJsonValue::Undefined);
}

QString textOr(const QJsonValue &v, const QString &fallback) {
    return json::asText(v).value_or(fallback);
}

// Boolean as it is, number non-zero, else one of the given words.
bool truthy(const QJsonValue &v, const QStringList &words) {
    if (v.isBool()) return v.toBool();
    if (v.isDouble()) return v.toDouble() != 0;
    // A value without text becomes an empty string, which is in neither word list, so it counts as
    // false. So does a word outside the list, such as "on".
    const QString t = json::asText(v).value_or(QString()).toLower().trimmed();
    return words.contains(t);
}

// The two lists differ in "y": client and user flags accept it, server settings do not. Merging
// them would change how settings are read.
const QStringList kPickBoolWords{QStringLiteral("true"), QStringLiteral("1"), QStringLiteral("yes"),
                                 QStringLiteral("y")};
const QStringList kSettingsWords{QStringLiteral("true"), QStringLiteral("1"), QStringLiteral("yes")};

} // namespace

QueltaClientType parseQueltaClientType(const QJsonValue &value) {
    const QString t = json::asText(value).value_or(QString()).toLower().trimmed();
    if (t == QLatin1String("invited") || t == QLatin1String("invite") || t == QLatin1String("guest"))
        return QueltaClientType::invited;
    return QueltaClientType::admin;
}

QString QueltaClientRecord::_pickString(const QJsonObject &map, const QString &snake, const QString &camel) {
    // A present snake-case member settles the result, even when its text is empty; the camel-case
    // one is tried only if the first is absent or null.
    if (present(map, snake)) return textOr(map.value(snake), QString());
    if (present(map, camel)) return textOr(map.value(camel), QString());
    return {};
}

bool QueltaClientRecord::_pickBool(const QJsonObject &map, const QString &snake, const QString &camel) {
    const QJsonValue v = present(map, snake) ? map.value(snake) : map.value(camel);
    return truthy(v, kPickBoolWords);
}

QDateTime QueltaClientRecord::_parseDate(const QJsonValue &value) {
    const auto text = json::asText(value);
    if (!text) return QDateTime::currentDateTime();
    // Text that does not parse as ISO-8601 falls back to the current time below, so createdAt is a
    // valid time in a record read from JSON.
    const QDateTime parsed = QDateTime::fromString(text->trimmed(), Qt::ISODateWithMs);
    if (!parsed.isValid()) return QDateTime::currentDateTime();
    // A zone designator gives a UTC time; a text without one stays local.
    return parsed.timeSpec() == Qt::LocalTime ? parsed : parsed.toUTC();
}

QueltaClientRecord QueltaClientRecord::fromJson(const QJsonObject &map) {
    QueltaClientRecord r;
    const QJsonValue id = map.value(QLatin1String("id"));
    // A number beyond the 64-bit range is no id (converting it would be
    // undefined): it is read like any other unusable id.
    const double number = id.toDouble();
    // The upper bound is exclusive because 9223372036854775808 is one more than the largest
    // qint64, while the lower bound is itself a valid qint64.
    const bool inRange = number >= -9223372036854775808.0 && number < 9223372036854775808.0;
    // The round trip accepts whole numbers only: 12.0 converts to 12 and compares equal, whereas
    // 12.5 becomes 12, differs, and goes on to the text reading. The range test must come first,
    // since it guards the conversion.
    if (id.isDouble() && inRange && number == double(qint64(number))) {
        r.id = qint64(number);
    } else {
        bool ok = false;
        const qint64 v = json::asText(id).value_or(QString()).toLongLong(&ok, 10);
        // The text must be a whole decimal number, so "17" gives 17 and "17a" gives 0. The record
        // is still returned with id 0, and callers have to expect that.
        r.id = ok ? v : 0;
    }
    r.clientType = parseQueltaClientType(pick(map, {"client_type", "clientType", "type"}));
    r.vpnClientName = _pickString(map, QStringLiteral("vpn_client_name"), QStringLiteral("vpnClientName"));
    r.firstName = _pickString(map, QStringLiteral("first_name"), QStringLiteral("firstName"));
    r.lastName = _pickString(map, QStringLiteral("last_name"), QStringLiteral("lastName"));
    // This name is a single word, the same in both spellings, so it is passed twice.
    r.email = _pickString(map, QStringLiteral("email"), QStringLiteral("email"));
    r.comments = _pickString(map, QStringLiteral("comments"), QStringLiteral("comments"));
    r.acceptedTerms = _pickBool(map, QStringLiteral("accepted_terms"), QStringLiteral("acceptedTerms"));
    r.isConnected = _pickBool(map, QStringLiteral("is_connected"), QStringLiteral("isConnected"));
    const QJsonValue last = pick(map, {"last_connection", "lastConnection"});
    // Kept as the text that was sent, not parsed as a date the way createdAt is.
    if (!last.isUndefined()) r.lastConnection = json::asText(last);
    r.createdAt = _parseDate(pick(map, {"created_at", "createdAt"}));
    return r;
}

QByteArray QueltaClientCreateRequest::toJson() const {
    const bool isInvited = clientType == QueltaClientType::invited;
    json::Members m;
    // Members are appended to a list because their order matters here; a QJsonObject would sort
    // them by key.
    m.append(
        {QStringLiteral("client_type"), isInvited ? QStringLiteral("invited") : QStringLiteral("admin")});
    m.append({QStringLiteral("vpn_client_name"), vpnClientName.trimmed()});
    m.append({QStringLiteral("comments"), comments.trimmed()});
    m.append({QStringLiteral("accepted_terms"), acceptedTerms});
    if (isInvited) {
        m.append({QStringLiteral("first_name"), firstName.trimmed()});
        m.append({QStringLiteral("last_name"), lastName.trimmed()});
        m.append({QStringLiteral("email"), email.trimmed()});
        m.append({QStringLiteral("authorized_email"), authorizedEmail});
        // A password of blanks only is left out of the body altogether; any other is sent without
        // its outer blanks.
        if (!password.trimmed().isEmpty()) m.append({QStringLiteral("password"), password.trimmed()});
    }
    return json::ordered(m);
}

QueltaConnectedUser QueltaConnectedUser::fromJson(const QJsonObject &map) {
    QueltaConnectedUser u;
    // Missing text shows as a dash, so these fields can be displayed without a check for absence.
    // The byte counts are kept as text too and must be converted before any arithmetic.
    u.name = textOr(pick(map, {"name"}), kDash);
    u.remoteIp = textOr(pick(map, {"remote_ip", "remoteIp"}), kDash);
    u.virtualIp = textOr(pick(map, {"virtual_ip", "virtualIp"}), kDash);
    u.bytesReceived = textOr(pick(map, {"bytes_received", "bytesReceived"}), kDash);
    u.bytesSent = textOr(pick(map, {"bytes_sent", "bytesSent"}), kDash);
    u.connectedSince = textOr(pick(map, {"connected_since", "connectedSince"}), kDash);
    u.isOnline = truthy(pick(map, {"is_online", "isOnline"}), kPickBoolWords);
    return u;
}

QueltaSystemStatus QueltaSystemStatus::fromJson(const QJsonObject &map) {
    QueltaSystemStatus s;
    // The API name comes first, so it wins over the spaced label if an object carries both.
    s.systemLoad = textOr(pick(map, {"system_load", "System load", "systemLoad"}), kDash);
    s.uptime = textOr(pick(map, {"uptime", "Up time"}), kDash);
    s.memoryUsage = textOr(pick(map, {"memory_usage", "Memory usage"}), kDash);
    s.ip = textOr(pick(map, {"ip", "IP"}), kDash);
    s.cpuTemp = textOr(pick(map, {"cpu_temp", "CPU temp"}), kDash);
    const QString local = json::asText(pick(map, {"local_ip", "localIp"})).value_or(QString()).trimmed();
    if (!local.isEmpty()) s.localIp = local;
    return s;
}

bool QueltaServerSettings::_b(const QJsonValue &value, bool fallback) {
    // The fallback covers only an absent or null member. A present value is judged by truthy, so
    // an unlisted word gives false even for a switch whose fallback is true.
    if (value.isUndefined() || value.isNull()) return fallback;
    return truthy(value, kSettingsWords);
}

QueltaServerSettings QueltaServerSettings::fromJson(const QJsonObject &map) {
    QueltaServerSettings s;
    // These fallbacks repeat the initial values in the struct; change both together, or an empty
    // object will read differently from a default-made record.
    s.vpnEnabled = _b(pick(map, {"vpn_enabled", "vpnEnabled"}), true);
    s.autoUpdates = _b(pick(map, {"auto_updates", "autoUpdates"}), true);
    s.nightlyReboot = _b(pick(map, {"nightly_reboot", "nightlyReboot"}), false);
    s.sendDiagnostics = _b(pick(map, {"send_diagnostics", "sendDiagnostics"}), false);
    return s;
}

#pragma once

#include "core/http.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// One country the Zorvik plan offers (only its code is used).
struct ZorvikCountry {
    QString code; // lower-cased, trimmed; never empty in a fetched list
    static ZorvikCountry fromJson(const QJsonObject &obj);
};

// The back end of the Zorvik plan. Stateless; every request goes through the
// session wrapper with the plan's four headers and an 8-second bound, and no
// failure reaches the caller: it becomes an empty list or nothing.
class ZorvikService {
public:
    static QCoro::Task<QList<ZorvikCountry>> fetchCountries();
    static QCoro::Task<std::optional<QJsonObject>> fetchStatus();
    static QCoro::Task<std::optional<QJsonObject>> disconnectVpn();

    // The session check made before the status socket opens: true for a
    // 2xx answer of "/api/ping-auth/".
    static QCoro::Task<bool> checkSession();
    // wss://<api host>/ws/zorvik_status/?token=<token> (the token as it is).
    static QUrl statusSocketUrl(const QString &token);

    static HttpHeaders _headers(const std::optional<QString> &languageTag, const QString &token);
    static QCoro::Task<std::optional<HttpResponse>> _get(QString path);
    static QCoro::Task<std::optional<HttpResponse>> _post(QString path);
    static std::optional<QJsonValue> _tryJson(const QByteArray &text);
    static std::optional<QJsonObject> _asMap(const std::optional<QJsonValue> &value);
};

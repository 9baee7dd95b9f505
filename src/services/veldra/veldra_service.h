#pragma once

#include "core/http.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

// One country of the managed VPN, as the back end lists it.
struct CountryItem {
    QString code; // as sent (not case-converted); never empty
    QString name; // display name, as sent; never empty
    bool free = false;
    bool locked = false;

    bool operator==(const CountryItem &) const = default;
};

// The country list of the account.
struct VeldraCountries {
    bool restrictedToFree = false;
    QList<CountryItem> countries;

    static VeldraCountries empty() { return {}; }
    bool operator==(const VeldraCountries &) const = default;
};

// Client of the managed VPN's two endpoints: the countries the account may use
// and the WireGuard configuration of one country. Both go through the
// session's authenticated-request wrapper (token, one refresh and retry, the
// account-block gate) and are bounded by `veldraRequest` per attempt.
class VeldraService {
public:
    // Never fails: any failure gives the empty list.
    static QCoro::Task<VeldraCountries> fetchCountries();

    // The map {"conf": text, "veldra_zorvik_id": the back end's member as
    // received (invalid QVariant when absent, null when null), "device_id":
    // the identifier sent}, or none. Fails only with UpgradeRequiredException
    // (the plan lacks the country) and ConfForbiddenException (the back end's
    // reason, trimmed).
    static QCoro::Task<std::optional<QVariantMap>> fetchConf(QString country);

    // The public address as the IP-echo endpoint sees it: a plain GET (none
    // of the session's headers) with "format=json", bounded by
    // `publicIpRequest`; none on any failure.
    static QCoro::Task<std::optional<QString>> fetchPublicIp();

    // Base headers built once per process (so a language picked later reaches
    // these endpoints only after a restart), plus "Authorization" last.
    static HttpHeaders _buildBaseHeaders(const QString &token);

    // Pure parts of the two answers, also used by tests.
    static VeldraCountries parseCountries(const QByteArray &body);
    // The configuration answer as fetchConf reads it (same result and
    // exceptions); `deviceId` is the identifier that was sent.
    static std::optional<QVariantMap> readConfAnswer(const HttpResponse &response, const QString &deviceId);
    // The IP-echo answer: the "ip" member of a 200 JSON object, when not empty.
    static std::optional<QString> readPublicIp(const HttpResponse &response);
    static bool readFlag(const QJsonValue &v);

    static void resetForTests();
};

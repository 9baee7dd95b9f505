#pragma once

#include "core/http.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QString>

#include <optional>

// What the back end hands an invited user: a complete WireGuard
// configuration (never blank) and, when the inviting server has one, the
// address of that server on its own LAN.
struct InvitedConf {
    QString conf;
    std::optional<QString> localIp;
};

// The back end of the `invited` plan: a user whom the owner of a personal
// Quelta server invited fetches a ready configuration, reads and changes the
// account's name and e-mail, and asks the public IP echo who the internet
// sees. Stateless. The three account calls go through the session wrapper and
// throw AppException with a short message ("Sin sesión", "Conf vacío",
// "conf HTTP 500: …"), or EmailExistsException; fetchPublicIp never throws.
class InvitedService {
public:
    static QCoro::Task<InvitedConf> fetchConf();
    static QCoro::Task<QJsonObject> fetchProfile();
    static QCoro::Task<void> updateProfile(QString email, QString firstName, QString lastName);
    // GET <ip echo>?format=json with no headers, bounded by
    // Durations::publicIpRequest; nothing on any failure.
    static QCoro::Task<std::optional<QString>> fetchPublicIp();

    // Authorization, Content-Type, X-Device-Id, Accept-Language, in that
    // order. The device id and the locale are read on every call, so the
    // attempt repeated after a token refresh reads them again.
    static HttpHeaders _buildHeaders(const QString &token);

    // The configuration in a 2xx answer's body. The first of "conf",
    // "wg_conf", "config" that is present and not null decides; a blank value
    // is not a configuration. A body that is not a JSON object is taken
    // whole only when it reads as a WireGuard configuration: a JSON answer
    // without the member, or an error page, must never be handed to the
    // tunnel as if it were one. Throws "Conf vacío" otherwise.
    static InvitedConf _confFromBody(const QByteArray &body);
};

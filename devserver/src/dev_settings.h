#pragma once

#include <QString>
#include <QStringList>

namespace devserver {

// Settings of the development back end, read from the JSON file given with
// --settings. Every member is optional; without a file the server runs with
// these defaults and its control API off.
struct ExitSettings {
    QString interfaceName; // WireGuard interface of the exit ("wgsrv")
    QString netns;         // network namespace the interface lives in; empty = our own
    bool enabled() const { return !interfaceName.isEmpty(); }
};

struct DevSettings {
    double accessTokenTtlS = 900; // access tokens expire so the client's refresh path runs for real
    double refreshTokenTtlS = 30 * 86400;
    double resendCooldownS = 60;     // re-sending the verification mail is refused meanwhile (429)
    double statusPushIntervalS = 30; // periodic status message on the Zorvik socket; 0 = only on changes
    bool controlApi = false;
    QString controlPrefix = QStringLiteral("/__control/");
    qint64 maxBodyBytes = 1024 * 1024;
    QString paymentProviderDomain = QStringLiteral("stripe.com");
    QString webDomain = QStringLiteral("quelta.net");
    QString webSiteUrl = QStringLiteral("https://quelta.net");
    QString ipEchoFixed; // answer this address instead of the caller's
    QString uploadDir;   // also write every diagnostics upload here as a JSON file

    // WireGuard configurations handed to the clients.
    QString endpoint = QStringLiteral("127.0.0.1:51820");
    QString serverPublicKey; // empty: read from the exit, or a key made at start-up
    QString clientPool = QStringLiteral("10.66.66.0/24"); // the first host address is the server's
    QString dns = QStringLiteral("1.1.1.1");
    QString allowedIps = QStringLiteral("0.0.0.0/0, ::/0");
    ExitSettings exit;

    // Reads `path`; on failure returns false and a reason in `error`.
    static bool load(const QString &path, DevSettings &out, QString &error);
};

} // namespace devserver

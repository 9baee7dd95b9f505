#pragma once

#include <QString>
#include <QStringList>

// The program's settings file: where the back end and the public probe
// endpoints are. Every key has a built-in default; the file only overrides.
// The program reads no command-line options or environment variables of its
// own: to point the client elsewhere, edit this file.
struct AppSettings {
    QString apiBaseUrl = QStringLiteral("https://api.quelta.net");
    QString webSiteUrl = QStringLiteral("https://quelta.net");
    QString supportMail = QStringLiteral("support@quelta.net");
    QString connectivityCheckUrl = QStringLiteral("https://www.google.com/generate_204");
    QString captivePortalUrl = QStringLiteral("https://captive.apple.com/hotspot-detect.html");
    QString ipEchoUrl = QStringLiteral("https://api.ipify.org");
    // An echo reachable over IPv6 only: the protection check asks it whether
    // IPv6 leaves outside the tunnel.
    QString ipEcho6Url = QStringLiteral("https://api6.ipify.org");
    QString latencyHost = QStringLiteral("1.1.1.1");
    int latencyPort = 443;
    QString dnsResolver = QStringLiteral("1.1.1.1");
    QString paymentProviderDomain = QStringLiteral("stripe.com");
    QString webDomain = QStringLiteral("quelta.net");
    QString providerBundleId = QStringLiteral("net.quelta.client.tunnel");
    // Unix socket of the privileged tunnel helper (Linux only).
    QString tunnelSocket = QStringLiteral("/run/quelta-tunneld.sock");

    // The file the program reads: <config dir>/quelta/settings.ini.
    static QString defaultPath();
    // Defaults overridden by the keys present in `path`; a missing or
    // unreadable file gives the defaults.
    static AppSettings load(const QString &path);
    // Writes every key (used by scripts and tests to produce a settings file).
    bool save(const QString &path) const;

    // The same host with the status socket's scheme: https → wss, http → ws.
    QString webSocketBaseUrl() const;
};

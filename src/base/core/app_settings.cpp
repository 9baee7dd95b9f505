/*
 * Loads and saves the settings as an INI file. Loading starts from the built-in defaults and
 * replaces a field only when the file holds a usable value, so callers get a filled structure in
 * any case. Text fields go through one shared table, while the port is handled separately because
 * it needs a range check.
 */
#include "core/app_settings.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace {
// One table of key ↔ member, used for reading and writing.
struct StringKey {
    const char *key;
    QString AppSettings::*member;
};
// A text setting missing from this table is neither loaded nor saved.
const StringKey kStringKeys[] = {
    {"api_base_url", &AppSettings::apiBaseUrl},
    {"web_site_url", &AppSettings::webSiteUrl},
    {"support_mail", &AppSettings::supportMail},
    {"connectivity_check_url", &AppSettings::connectivityCheckUrl},
    {"captive_portal_url", &AppSettings::captivePortalUrl},
    {"ip_echo_url", &AppSettings::ipEchoUrl},
    {"ip_echo6_url", &AppSettings::ipEcho6Url},
    {"latency_host", &AppSettings::latencyHost},
    {"dns_resolver", &AppSettings::dnsResolver},
    {"payment_provider_domain", &AppSettings::paymentProviderDomain},
    {"web_domain", &AppSettings::webDomain},
    {"provider_bundle_id", &AppSettings::providerBundleId},
    {"tunnel_socket", &AppSettings::tunnelSocket},
};

QString trimmedSlash(QString s) {
    s = s.trimmed();
    // Strips every trailing slash, so "host/api//" becomes "host/api" and a path can be appended
    // with its own slash.
    while (s.endsWith(QLatin1Char('/')))
        s.chop(1);
    return s;
}
} // namespace

QString AppSettings::defaultPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/quelta/settings.ini");
}

AppSettings AppSettings::load(const QString &path) {
    AppSettings s;
    if (!QFileInfo::exists(path)) return s;
    QSettings file(path, QSettings::IniFormat);
    for (const auto &k : kStringKeys) {
        const QVariant v = file.value(QLatin1String(k.key));
        // A blank value counts as absent and keeps the default.
        if (v.isValid() && !v.toString().trimmed().isEmpty()) s.*(k.member) = v.toString().trimmed();
    }
    bool ok = false;
    const int port = file.value(QStringLiteral("latency_port")).toInt(&ok);
    // A missing or non-numeric entry leaves ok false; 0 and 65536 are refused too, and the default
    // port stays.
    if (ok && port > 0 && port < 65536) s.latencyPort = port;
    s.apiBaseUrl = trimmedSlash(s.apiBaseUrl);
    s.webSiteUrl = trimmedSlash(s.webSiteUrl);
    return s;
}

bool AppSettings::save(const QString &path) const {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSettings file(path, QSettings::IniFormat);
    for (const auto &k : kStringKeys)
        file.setValue(QLatin1String(k.key), this->*(k.member));
    file.setValue(QStringLiteral("latency_port"), latencyPort);
    // setValue only changes memory; sync writes to disk now, so the status below reflects that
    // write.
    file.sync();
    return file.status() == QSettings::NoError;
}

QString AppSettings::webSocketBaseUrl() const {
    QString base = apiBaseUrl;
    // The prefix is 8 characters long here and 7 below; a base with another scheme is returned
    // unchanged.
    if (base.startsWith(QLatin1String("https://"))) return QStringLiteral("wss://") + base.mid(8);
    if (base.startsWith(QLatin1String("http://"))) return QStringLiteral("ws://") + base.mid(7);
    return base;
}

/*
 * Reads a JSON file into a working copy that starts with the defaults, and overwrites only the
 * members whose keys are present. The copy reaches the caller at the very end, so a failed load
 * leaves the caller's settings as they were. Checking stops at the first bad value, and the error
 * names its key; unknown keys are ignored.
 */
#include "dev_settings.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace devserver {

namespace {
bool readNumber(const QJsonObject &o, const char *key, double &out, QString &error) {
    const auto v = o.value(QLatin1String(key));
    // A missing or null key counts as success and leaves `out` alone, which is how the default
    // survives.
    if (v.isUndefined() || v.isNull()) return true;
    if (!v.isDouble() || v.toDouble() < 0) {
        error = QStringLiteral("\"%1\" must be a number >= 0").arg(QLatin1String(key));
        return false;
    }
    out = v.toDouble();
    return true;
}

bool readString(const QJsonObject &o, const char *key, QString &out, QString &error) {
    const auto v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) return true;
    if (!v.isString()) {
        error = QStringLiteral("\"%1\" must be a string").arg(QLatin1String(key));
        return false;
    }
    // An empty string is a value like any other and replaces the default.
    out = v.toString();
    return true;
}
} // namespace

bool DevSettings::load(const QString &path, DevSettings &out, QString &error) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read %1: %2").arg(path, f.errorString());
        return false;
    }
    QJsonParseError pe;
    const auto doc = QJsonDocument::fromJson(f.readAll(), &pe);
    if (pe.error != QJsonParseError::NoError || !doc.isObject()) {
        error = QStringLiteral("%1 is not a JSON object (%2)").arg(path, pe.errorString());
        return false;
    }
    const auto o = doc.object();
    DevSettings s;
    if (!readNumber(o, "access_token_ttl_s", s.accessTokenTtlS, error) ||
        !readNumber(o, "refresh_token_ttl_s", s.refreshTokenTtlS, error) ||
        !readNumber(o, "resend_cooldown_s", s.resendCooldownS, error) ||
        !readNumber(o, "status_push_interval_s", s.statusPushIntervalS, error))
        return false;
    // JSON numbers are read as doubles, so the limit passes through one and loses any fraction:
    // 1000.7 becomes 1000.
    double maxBody = double(s.maxBodyBytes);
    if (!readNumber(o, "max_body_bytes", maxBody, error)) return false;
    s.maxBodyBytes = qint64(maxBody);
    const auto control = o.value(QLatin1String("control_api"));
    // Unlike the keys read by the helpers, a null is refused here; only leaving the key out
    // selects false.
    if (!control.isUndefined() && !control.isBool()) {
        error = QStringLiteral("\"control_api\" must be true or false");
        return false;
    }
    s.controlApi = control.toBool(false);
    if (!readString(o, "control_prefix", s.controlPrefix, error) ||
        !readString(o, "payment_provider_domain", s.paymentProviderDomain, error) ||
        !readString(o, "web_domain", s.webDomain, error) ||
        !readString(o, "web_site_url", s.webSiteUrl, error) ||
        !readString(o, "ip_echo_fixed", s.ipEchoFixed, error) ||
        !readString(o, "upload_dir", s.uploadDir, error))
        return false;
    // Three characters is the least that leaves something between the slashes. A bare "/" would
    // make each path a control path, and so exempt from the journal and from faults. The check
    // applies even when the control API is off.
    if (!s.controlPrefix.startsWith(QLatin1Char('/')) || !s.controlPrefix.endsWith(QLatin1Char('/')) ||
        s.controlPrefix.size() < 3) {
        error = QStringLiteral("\"control_prefix\" must start and end with / (e.g. \"/__control/\")");
        return false;
    }

    const auto wg = o.value(QLatin1String("wireguard"));
    if (!wg.isUndefined() && !wg.isNull()) {
        if (!wg.isObject()) {
            error = QStringLiteral("\"wireguard\" must be an object");
            return false;
        }
        const auto w = wg.toObject();
        // The exit names are only checked for being strings here; ExitRegistrar::validate holds
        // the rules for their form.
        if (!readString(w, "endpoint", s.endpoint, error) ||
            !readString(w, "server_public_key", s.serverPublicKey, error) ||
            !readString(w, "client_pool", s.clientPool, error) || !readString(w, "dns", s.dns, error) ||
            !readString(w, "allowed_ips", s.allowedIps, error) ||
            !readString(w, "exit_interface", s.exit.interfaceName, error) ||
            !readString(w, "exit_netns", s.exit.netns, error))
            return false;
    }
    out = s;
    return true;
}

} // namespace devserver

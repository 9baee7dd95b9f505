/*
 * Fetches the managed VPN's country list and configurations, and asks an echo endpoint for the
 * public address. The coroutines do only the network part and pass the raw answer to the static
 * readers, which can be called without a network. Both account requests hand AuthService a
 * callback that builds the headers for the token it is given, on top of one cached set. Failed
 * requests and unusable answers end as an empty list or nothing; only the two exceptions thrown by
 * readConfAnswer pass through fetchConf to the caller.
 */
#include "veldra/veldra_service.h"

#include "account/auth_service.h"
#include "core/durations.h"
#include "core/errors.h"
#include "i18n/app_locale.h"
#include "platform/platform.h"
#include "platform/system_info.h"
#include "support/device_id_service.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrlQuery>

namespace {
// The session id as the back end wrote it. Qt's JSON reader turns 42.0 into
// the integer 42, but only an integer literal is an id: a real number stays a
// real number here, so the dashboard refuses it.
QVariant sessionIdValue(const QJsonValue &id, const QByteArray &body) {
    // An absent member gives an invalid QVariant, while a JSON null goes through toVariant below,
    // so the caller can tell the two apart.
    if (id.isUndefined()) return {};
    if (id.isDouble()) {
        // The parsed number has lost its spelling, so the literal is looked up in the raw body.
        // The lookbehind skips a key whose opening quote is escaped, which is text inside some
        // other string value.
        static const QRegularExpression literal(
            QString::fromLatin1(R"re((?<!\\)"veldra_zorvik_id"\s*:\s*(-?[0-9][0-9.eE+\-]*))re"));
        const QRegularExpressionMatch m = literal.match(QString::fromUtf8(body));
        static const QRegularExpression fractionOrExponent(QStringLiteral("[.eE]"));
        // 42.0 is captured as "42.0", contains a point and is returned as a double; 42 is captured
        // as "42" and falls through to toVariant as an integer. 4e1 counts as a real number too.
        if (m.hasMatch() && m.captured(1).contains(fractionOrExponent)) return QVariant(id.toDouble());
    }
    return id.toVariant();
}

// Handed out by reference so that _buildBaseHeaders can fill the cache and resetForTests can empty
// it.
std::optional<HttpHeaders> &baseHeaders() {
    static std::optional<HttpHeaders> h;
    return h;
}

// Turns "no text" into an empty string, so callers need a single isEmpty test for absent and blank
// members.
QString textOf(const QJsonValue &v) {
    return json::asText(v).value_or(QString());
}

// Codes of a 403 answer for which readConfAnswer returns nothing instead of throwing the back
// end's message. The match is exact, including case.
const QStringList &accountGateCodes() {
    static const QStringList codes{QStringLiteral("account_suspended"), QStringLiteral("email_not_verified"),
                                   QStringLiteral("subscription_inactive")};
    return codes;
}
} // namespace

HttpHeaders VeldraService::_buildBaseHeaders(const QString &token) {
    auto &cached = baseHeaders();
    if (!cached) {
        const auto &sys = Platform::system();
        const QByteArray version = (sys.appVersion() + QLatin1Char('+') + sys.buildNumber()).toUtf8();
        const QByteArray platform = sys.platformWord().toUtf8();
        const QByteArray package = sys.packageName().toUtf8();
        HttpHeaders h;
        h.add("Content-Type", "application/json");
        h.add("Accept-Language", AppLocale::acceptLanguage().toUtf8());
        h.add("User-Agent", "Veldra/" + version + " (" + platform + "; " + package + ")");
        h.add("X-App-Version", version);
        h.add("X-Device-Id", DeviceIdService::getDeviceId().toUtf8());
        h.add("X-App-Platform", platform);
        h.add("X-App-Package", package);
        // Stored only once it is complete, so an exception while collecting the values leaves the
        // cache empty and the next call starts again.
        cached = h;
    }
    // The token goes into a copy and never into the cache, so a retry with a refreshed token does
    // not carry the old Authorization header as well.
    HttpHeaders copy = *cached;
    copy.add("Authorization", "Bearer " + token.toUtf8());
    return copy;
}

void VeldraService::resetForTests() {
    baseHeaders().reset();
}

// Accepts true, 1, "true" and "1". Everything else is false, including 2, "TRUE", null and an
// absent member.
bool VeldraService::readFlag(const QJsonValue &v) {
    if (v.isBool()) return v.toBool();
    if (v.isDouble()) return v.toDouble() == 1.0;
    if (v.isString()) return v.toString() == QLatin1String("true") || v.toString() == QLatin1String("1");
    return false;
}

VeldraCountries VeldraService::parseCountries(const QByteArray &body) {
    const auto doc = json::tryParse(body);
    if (!doc) return VeldraCountries::empty();
    VeldraCountries out;
    QJsonArray entries;
    if (doc->isObject()) {
        const QJsonObject obj = doc->toObject();
        // Stricter than readFlag: only a JSON true counts here, so 1 or "true" leaves the account
        // unrestricted.
        out.restrictedToFree = obj.value(QLatin1String("restricted_to_free")) == QJsonValue(true);
        const QJsonValue list = obj.value(QLatin1String("countries"));
        // A missing or null list means no countries but keeps restrictedToFree. A list of any
        // other type discards the whole answer, that flag included.
        if (list.isArray())
            entries = list.toArray();
        else if (!list.isUndefined() && !list.isNull())
            return VeldraCountries::empty();
    }
    for (const QJsonValue &entry : entries) {
        // A bad entry is skipped without losing the others: it must be an object with both a code
        // and a name. The order sent is kept, and duplicates are not merged.
        if (!entry.isObject()) continue;
        const QJsonObject c = entry.toObject();
        CountryItem item;
        item.code = textOf(c.value(QLatin1String("code")));
        item.name = textOf(c.value(QLatin1String("name")));
        // "flag" is sent too; flags are packaged with the client, by code.
        if (item.code.isEmpty() || item.name.isEmpty()) continue;
        item.free = readFlag(c.value(QLatin1String("free")));
        item.locked = readFlag(c.value(QLatin1String("locked")));
        out.countries.append(item);
    }
    return out;
}

std::optional<QVariantMap> VeldraService::readConfAnswer(const HttpResponse &response,
                                                         const QString &deviceId) {
    if (!response.ok()) {
        // Only a 403 can carry a reason worth showing; any other failed status gives nothing.
        if (response.status != 403) return std::nullopt;
        const auto doc = json::tryParse(response.body);
        if (!doc || !doc->isObject()) return std::nullopt;
        const QJsonObject obj = doc->toObject();
        const auto code = json::asText(obj.value(QLatin1String("code")));
        // Tested before the account codes and the message search, so this code always ends in its
        // own exception, whatever text comes with it.
        if (code == QLatin1String("upgrade_required")) throw UpgradeRequiredException();
        if (code && accountGateCodes().contains(*code))
            return std::nullopt; // the wrapper has already raised the account gate
        std::optional<QString> reason;
        // The first member that is present and not null decides, even when its text is blank:
        // {"message": "", "detail": "x"} ends the search at "message" and gives nothing.
        for (const char *member : {"message", "detail", "error"}) {
            const QJsonValue v = obj.value(QLatin1String(member));
            if (!v.isUndefined() && !v.isNull()) {
                reason = json::asText(v);
                break;
            }
        }
        if (reason && !reason->trimmed().isEmpty()) throw ConfForbiddenException(reason->trimmed());
        return std::nullopt;
    }

    const auto doc = json::tryParse(response.body);
    if (!doc || !doc->isObject()) return std::nullopt;
    const QJsonObject obj = doc->toObject();
    const QString conf = textOf(obj.value(QLatin1String("conf")));
    // The configuration text is the one required member; an answer without the id is still
    // accepted.
    if (conf.isEmpty()) return std::nullopt;
    const QJsonValue id = obj.value(QLatin1String("veldra_zorvik_id"));
    QVariantMap out;
    out.insert(QStringLiteral("conf"), conf);
    out.insert(QStringLiteral("veldra_zorvik_id"), sessionIdValue(id, response.body));
    out.insert(QStringLiteral("device_id"), deviceId);
    return out;
}

std::optional<QString> VeldraService::readPublicIp(const HttpResponse &r) {
    // Stricter than ok(): another 2xx status gives nothing.
    if (r.status != 200) return std::nullopt;
    const auto doc = json::tryParse(r.body);
    if (!doc || !doc->isObject()) return std::nullopt;
    const auto ip = json::asText(doc->toObject().value(QLatin1String("ip")));
    if (!ip || ip->isEmpty()) return std::nullopt;
    return ip;
}

QCoro::Task<VeldraCountries> VeldraService::fetchCountries() {
    try {
        const QUrl url = Http::apiUrl(QStringLiteral("/veldra/countries/"));
        // Its own statement: g++ 12 destroys a temporary inside a co_await
        // expression twice.
        const AuthService::Send send = [url](QString token) {
            return Http::send("GET", url, _buildBaseHeaders(token), {}, Durations::get().veldraRequest);
        };
        auto request = AuthService::authenticatedRequest(send);
        auto response = co_await std::move(request);
        // Covers both a request that produced no response and an answer outside 2xx.
        if (!response || !response->ok()) co_return VeldraCountries::empty();
        co_return parseCountries(response->body);
    } catch (...) {
        co_return VeldraCountries::empty();
    }
}

QCoro::Task<std::optional<QVariantMap>> VeldraService::fetchConf(QString country) {
    // Read once, so the identifier in the request and the one in the returned map are the same.
    const QString deviceId = DeviceIdService::getDeviceId();
    try {
        const QUrl url = Http::apiUrl(QStringLiteral("/veldra/conf/"));
        const QByteArray payload =
            json::ordered({{QStringLiteral("country"), country}, {QStringLiteral("device_id"), deviceId}});
        // Its own statement: g++ 12 destroys a temporary inside a co_await
        // expression twice.
        const AuthService::Send send = [url, payload](QString token) {
            return Http::send("POST", url, _buildBaseHeaders(token), payload, Durations::get().veldraRequest);
        };
        auto request = AuthService::authenticatedRequest(send);
        auto response = co_await std::move(request);
        if (!response) co_return std::nullopt;
        co_return readConfAnswer(*response, deviceId);
    } catch (const UpgradeRequiredException &) {
        // Both exceptions need their own handler ahead of the catch-all, which would turn a
        // refusal into the same empty result as a network failure.
        throw;
    } catch (const ConfForbiddenException &) {
        throw;
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<std::optional<QString>> VeldraService::fetchPublicIp() {
    try {
        QUrl url(Platform::settings().ipEchoUrl);
        // Starts from the query already in the configured URL, so its parameters survive: "?a=1"
        // becomes "?a=1&format=json".
        QUrlQuery query(url);
        query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
        url.setQuery(query);
        // Not kept alive: the next ask may come after the route changed (the
        // dashboard drops kept-alive connections at every tunnel change).
        HttpHeaders headers;
        headers.add("Connection", "close");
        const HttpResponse r = co_await Http::get(url, headers, Durations::get().publicIpRequest);
        co_return readPublicIp(r);
    } catch (...) {
        co_return std::nullopt;
    }
}

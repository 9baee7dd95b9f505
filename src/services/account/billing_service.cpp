/*
 * Asks the back end for a customer portal address and hands it on only after checking it. The
 * request goes through AuthService::authenticatedRequest; the answer then passes the status check,
 * the JSON object check and the tests for a non-empty http or https address on a permitted host,
 * in that order. A failed check throws an AppException, which is printed and passed on to the
 * caller. No state is kept between calls.
 */
#include "account/billing_service.h"

#include "account/auth_service.h"
#include "core/durations.h"
#include "core/errors.h"
#include "i18n/app_locale.h"
#include "platform/platform.h"

#include <QJsonDocument>
#include <QTextStream>
#include <QUrl>

namespace {
const QString kOp = QStringLiteral("createCustomerPortalUrl");

// Expects `host` in lower case; only the domain is trimmed and lowered here. The added dot keeps
// the match on a label boundary: for shop.test, pay.shop.test matches and myshop.test does not. An
// empty domain setting matches nothing; without that check, a host ending in a dot would match it.
bool hostMatches(const QString &host, const QString &domain) {
    const QString d = domain.trimmed().toLower();
    if (d.isEmpty()) return false;
    return host == d || host.endsWith(QLatin1Char('.') + d);
}
} // namespace

QString BillingService::_langTag() {
    const auto saved = AppLocale::load();
    return saved ? *saved : QStringLiteral("en");
}

bool BillingService::_isAllowedHostForPortal(const QString &address) {
    // StrictMode refuses a malformed address, where the default mode would try to repair it.
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid()) return false;
    const QString host = url.host().toLower();
    if (host.isEmpty()) return false;
    const auto &s = Platform::settings();
    return hostMatches(host, s.paymentProviderDomain) || hostMatches(host, s.webDomain);
}

bool BillingService::_looksLikeUrl(const QString &text) {
    return text.startsWith(QLatin1String("http://")) || text.startsWith(QLatin1String("https://"));
}

QJsonObject BillingService::_decodeJsonObject(const QByteArray &body) {
    const auto v = json::tryParse(body);
    if (!v || !v->isObject()) throw AppException(kOp + QStringLiteral(": respuesta JSON no es objeto"));
    return v->toObject();
}

QString BillingService::_truncate(const QString &text) {
    const QString t = text.trimmed();
    if (t.size() <= 500) return t;
    return t.left(500) + QStringLiteral("…");
}

// A `detail` that is present and not null is used at its full length, even when its text comes out
// empty; otherwise the trimmed body is used, cut to 500 characters.
AppException BillingService::_httpEx(const QUrl &address, const HttpResponse &response) {
    QString detail;
    const auto v = json::tryParse(response.body);
    if (v && v->isObject() && v->toObject().contains(QLatin1String("detail")) &&
        !v->toObject().value(QLatin1String("detail")).isNull())
        detail = json::asText(v->toObject().value(QLatin1String("detail"))).value_or(QString()).trimmed();
    else
        detail = _truncate(response.text());
    return AppException(kOp + QStringLiteral(" HTTP ") + QString::number(response.status) + QLatin1Char(' ') +
                        address.toString() + QStringLiteral(" :: ") + detail);
}

void BillingService::_ensureOk(const QUrl &address, const HttpResponse &response) {
    if (response.status >= 200 && response.status <= 299) return;
    throw _httpEx(address, response);
}

QCoro::Task<QString> BillingService::createCustomerPortalUrl() {
    try {
        const QString tag = _langTag();
        const QUrl url = Http::apiUrl(QStringLiteral("/api/billing/customer-portal/"));
        const QByteArray body = json::ordered(
            {{QStringLiteral("return_url"), Platform::settings().webSiteUrl + QStringLiteral("/")}});
        // Named first: a temporary inside a co_await expression is mis-destroyed by g++ 12.
        const AuthService::Send send = [url, tag, body](QString token) {
            // The token is a parameter because this may run a second time with a renewed one; the
            // captured copies give both runs the same body.
            HttpHeaders h;
            h.add("Authorization", "Bearer " + token.toUtf8());
            h.add("Accept-Language", tag.toUtf8());
            h.add("Accept", "application/json");
            h.add("Content-Type", "application/json");
            return Http::send("POST", url, h, body, Durations::get().billingPortalRequest);
        };
        const auto res = co_await AuthService::authenticatedRequest(send);
        if (!res) throw AppException(kOp + QStringLiteral(": sin sesión"));
        _ensureOk(url, *res);
        const QJsonObject obj = _decodeJsonObject(res->body);
        const QString portal = json::asText(obj.value(QLatin1String("url"))).value_or(QString()).trimmed();
        if (portal.isEmpty()) throw AppException(kOp + QStringLiteral(": url vacía"));
        if (!_looksLikeUrl(portal)) throw AppException(kOp + QStringLiteral(": url inválida"));
        if (!_isAllowedHostForPortal(portal)) throw AppException(kOp + QStringLiteral(": host no permitido"));
        co_return portal;
    } catch (...) {
        // Reached by errors from authenticatedRequest as well as by the checks above; the rethrow
        // keeps the original exception.
        QTextStream(stdout) << "🔥 createCustomerPortalUrl: " << errorText(std::current_exception())
                            << Qt::endl;
        throw;
    }
}

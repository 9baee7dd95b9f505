/*
 * Lists and creates support tickets over the back end's JSON interface. Both calls hand a function
 * that builds the request from a token to AuthService::authenticatedRequest(), await the response
 * and turn its JSON into Ticket values. Exceptions, missing responses, error statuses and
 * unreadable bodies all collapse into an empty result, so callers need no error handling but
 * cannot tell the causes apart. No state is kept between calls.
 */
#include "tickets/tickets_service.h"

#include "account/auth_service.h"
#include "core/durations.h"
#include "core/http.h"
#include "platform/platform.h"
#include "platform/system_info.h"
#include "support/device_id_service.h"

#include <QJsonArray>

namespace {
HttpHeaders ticketHeaders(const QString &token) {
    HttpHeaders h;
    h.add("Authorization", "Bearer " + token.toUtf8());
    h.add("Content-Type", "application/json");
    return h;
}

std::optional<QString> textOf(const QJsonValue &v) {
    return json::asText(v);
}
} // namespace

// Tolerates missing fields so that one incomplete ticket does not spoil a list. The display text
// falls back to the raw status: a ticket with only "status": "closed" shows "closed".
Ticket Ticket::fromJson(const QJsonObject &o) {
    Ticket t;
    t.subject = textOf(o.value(QLatin1String("subject"))).value_or(QString());
    t.status = textOf(o.value(QLatin1String("status"))).value_or(QStringLiteral("open"));
    auto display = textOf(o.value(QLatin1String("status_display")));
    if (!display) display = textOf(o.value(QLatin1String("status")));
    t.statusDisplay = display.value_or(QString());
    if (const auto created = textOf(o.value(QLatin1String("created_at")))) {
        const QDateTime parsed = QDateTime::fromString(*created, Qt::ISODateWithMs);
        // A date that does not parse leaves createdAt empty; the ticket itself is kept.
        if (parsed.isValid()) t.createdAt = parsed;
    }
    return t;
}

// create() sends the category it is given without checking it against this list.
const QStringList &TicketsService::categories() {
    static const QStringList c{QStringLiteral("connection"), QStringLiteral("payment"),
                               QStringLiteral("account"), QStringLiteral("app_bug"), QStringLiteral("other")};
    return c;
}

QColor TicketsService::statusColor(const QString &status) {
    // The number is alpha, red, green, blue; the leading FF makes the colour opaque.
    if (status == QLatin1String("open")) return QColor::fromRgba(0xFF2563EB);
    if (status == QLatin1String("in_progress")) return QColor::fromRgba(0xFFD97706);
    if (status == QLatin1String("closed")) return QColor::fromRgba(0xFF16A34A);
    return QColor::fromRgba(0xFF6B7280);
}

// Accepts a bare array or an object with a "results" array. An empty list is ambiguous, so `ok`
// tells a valid empty answer from a body that could not be read.
QList<Ticket> TicketsService::parseList(const QByteArray &body, bool *ok) {
    // Cleared first so that each early return reports failure without setting it again.
    if (ok) *ok = false;
    const auto doc = json::tryParse(body);
    if (!doc) return {};
    QJsonArray items;
    if (doc->isArray()) {
        items = doc->toArray();
    } else if (doc->isObject()) {
        const QJsonValue results = doc->toObject().value(QLatin1String("results"));
        // Absent or null "results" is a valid answer with no tickets and sets ok to true; a value
        // such as 5 is a failure.
        if (results.isArray())
            items = results.toArray();
        else if (!results.isUndefined() && !results.isNull())
            return {}; // a paginated answer whose results are not a list
    } else {
        return {};
    }
    QList<Ticket> out;
    // Elements that are not objects are skipped: [1, {}] yields one ticket of defaults and still
    // counts as read.
    for (const QJsonValue &v : items)
        if (v.isObject()) out.append(Ticket::fromJson(v.toObject()));
    if (ok) *ok = true;
    return out;
}

QCoro::Task<QList<Ticket>> TicketsService::list() {
    try {
        const QUrl url = Http::apiUrl(QStringLiteral("/api/tickets/"));
        // Its own statement: g++ 12 destroys a temporary inside a co_await
        // expression twice.
        const AuthService::Send send = [url](QString token) {
            return Http::send("GET", url, ticketHeaders(token), {}, Durations::get().ticketsRequest);
        };
        auto request = AuthService::authenticatedRequest(send);
        auto response = co_await std::move(request);
        // list() drops parseList()'s `ok`, so a malformed body looks the same to the caller as no
        // tickets.
        if (!response || !response->ok()) co_return QList<Ticket>{};
        co_return parseList(response->body);
    } catch (...) {
        co_return QList<Ticket>{};
    }
}

QCoro::Task<std::optional<Ticket>> TicketsService::create(QString category, QString description,
                                                          QString subject) {
    try {
        const auto &sys = Platform::system();
        // Built once, before the request function, so each call of that function sends the same
        // bytes; only the token in the headers can differ.
        const QByteArray payload = json::ordered({
            {QStringLiteral("subject"), subject},
            {QStringLiteral("category"), category},
            {QStringLiteral("description"), description},
            {QStringLiteral("device_id"), DeviceIdService::getDeviceId()},
            {QStringLiteral("app_version"), sys.appVersion()},
            {QStringLiteral("os_version"), sys.osVersion()},
            {QStringLiteral("platform"), sys.platformWord()},
        });
        const QUrl url = Http::apiUrl(QStringLiteral("/api/tickets/"));
        // Its own statement: g++ 12 destroys a temporary inside a co_await
        // expression twice.
        const AuthService::Send send = [url, payload](QString token) {
            return Http::send("POST", url, ticketHeaders(token), payload, Durations::get().ticketsRequest);
        };
        auto request = AuthService::authenticatedRequest(send);
        auto response = co_await std::move(request);
        if (!response || !response->ok()) co_return std::nullopt;
        const auto doc = json::tryParse(response->body);
        // A success status with a body that is not an object also gives nothing, so an empty
        // result does not prove that the back end refused the ticket.
        if (!doc || !doc->isObject()) co_return std::nullopt;
        co_return Ticket::fromJson(doc->toObject());
    } catch (...) {
        co_return std::nullopt;
    }
}

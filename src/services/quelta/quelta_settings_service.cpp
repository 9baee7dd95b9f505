/*
 * Reads and changes the server's switches through one path: GET to fetch them, PATCH to change
 * them. The change sends just the members the caller supplies and ignores the response body, so a
 * caller that needs the resulting values has to fetch again.
 */
#include "quelta/quelta_settings_service.h"

#include "core/durations.h"
#include "i18n/app_locale.h"
#include "quelta/quelta_http.h"

#include <QJsonDocument>

using QueltaHttp::HeaderSet;

HttpHeaders QueltaSettingsService::_headers(const QString &token) {
    return QueltaHttp::headers(HeaderSet::D, token, AppLocale::load());
}

QCoro::Task<QueltaServerSettings> QueltaSettingsService::fetchSettings() {
    const QString label = QStringLiteral("settings");
    const QByteArray noBody;
    const HttpResponse res =
        co_await QueltaHttp::send("GET", QStringLiteral("/api/quelta/settings/"), HeaderSet::D, noBody,
                                  Durations::get().queltaSettingsRequest, label);
    co_return QueltaServerSettings::fromJson(QueltaHttp::decodeObject(res.body, label));
}

QCoro::Task<void> QueltaSettingsService::patchSettings(QJsonObject fields) {
    // The names in `fields` are sent unchanged, so they must already be the ones the back end
    // expects.
    const QByteArray body = QJsonDocument(fields).toJson(QJsonDocument::Compact);
    co_await QueltaHttp::send("PATCH", QStringLiteral("/api/quelta/settings/"), HeaderSet::D, body,
                              Durations::get().queltaSettingsRequest, QStringLiteral("patchSettings"));
}

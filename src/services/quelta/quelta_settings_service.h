#pragma once

#include "core/http.h"
#include "quelta/quelta_records.h"

#include <QCoroTask>
#include <QJsonObject>

// The server's four switches. Each attempt is bounded by 12 s and carries the
// settings header set, built anew for the attempt.
class QueltaSettingsService {
public:
    static QCoro::Task<QueltaServerSettings> fetchSettings();
    static QCoro::Task<void> patchSettings(QJsonObject fields);

    static HttpHeaders _headers(const QString &token);
};

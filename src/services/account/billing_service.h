#pragma once

#include "core/errors.h"
#include "core/http.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QString>

// The payment provider's customer portal: the back end hands out a one-time
// address, which is opened only when its host is the provider's or our own
// web domain (a compromised or confused back end must not send the user's
// browser anywhere else).
class BillingService {
public:
    // Fails with AppException carrying one of the messages below.
    static QCoro::Task<QString> createCustomerPortalUrl();
    static QString _langTag();
    static bool _isAllowedHostForPortal(const QString &address);
    static bool _looksLikeUrl(const QString &text);
    static QJsonObject _decodeJsonObject(const QByteArray &body);
    static void _ensureOk(const QUrl &address, const HttpResponse &response);
    static AppException _httpEx(const QUrl &address, const HttpResponse &response);
    static QString _truncate(const QString &text);
};

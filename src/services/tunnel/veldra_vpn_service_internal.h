#pragma once

// What the files of VeldraVpnService share: the tunnel log's helpers, the
// time-out texts and the plug-in error details.

#include "core/errors.h"
#include "core/http.h"
#include "tunnel/veldra_logger.h"

#include <QJsonDocument>
#include <QString>
#include <QVariant>

#include <chrono>
#include <exception>

namespace veldra_vpn_internal {

// The tunnel log stores each entry before it returns, so the service writes
// without waiting on it (and never inside a co_await expression).
inline void logDebug(const QString &message, VeldraLogData data = {}) {
    VeldraLogger::debug(message, std::move(data));
}
inline void logInfo(const QString &message, VeldraLogData data = {}) {
    VeldraLogger::info(message, std::move(data));
}
inline void logWarn(const QString &message, const std::exception_ptr &e, VeldraLogData data = {}) {
    // C++ exceptions carry no stack trace; the error text names what failed.
    VeldraLogger::warn(message, std::move(data), errorText(e), std::nullopt);
}
inline void logError(const QString &message, const std::exception_ptr &e, VeldraLogData data = {}) {
    VeldraLogger::error(message, std::move(data), errorText(e), std::nullopt);
}
inline void logWarn(const QString &message, VeldraLogData data) {
    VeldraLogger::warn(message, std::move(data));
}
inline void logError(const QString &message, VeldraLogData data) {
    VeldraLogger::error(message, std::move(data));
}

inline QString timeoutMessage(const QString &call, std::chrono::milliseconds limit) {
    return QStringLiteral("WireGuard %1 timeout after %2 ms").arg(call).arg(limit.count());
}

// Text of a plug-in error's details: "null" when there are none, JSON for
// maps and lists.
inline QString detailsText(const QVariant &details) {
    if (!details.isValid() || details.isNull()) return QStringLiteral("null");
    switch (details.typeId()) {
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash:
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
        return QString::fromUtf8(QJsonDocument::fromVariant(details).toJson(QJsonDocument::Compact));
    default:
        return details.toString();
    }
}

// HTTP connections kept alive from before a tunnel change would send from
// the old address (or through a tunnel that is gone) and hang until their
// time-out: every change of the route starts them afresh.
inline void forgetKeptConnections() {
    Http::forgetKeptConnections();
}

} // namespace veldra_vpn_internal

#include "quelta/app_group_bridge.h"

// No companion process exists on this platform: writes are dropped, reads
// give nothing. Tests may record the writes to check their order.

QCoro::Task<void> AppGroupBridge::setString(QString key, QString value) {
    if (recording) journal.append(key + QLatin1Char('=') + value);
    co_return;
}

QCoro::Task<void> AppGroupBridge::setBool(QString key, bool value) {
    co_await setString(std::move(key), value ? QStringLiteral("1") : QStringLiteral("0"));
}

QCoro::Task<std::optional<QString>> AppGroupBridge::getString(QString key) {
    Q_UNUSED(key);
    co_return std::nullopt;
}

QCoro::Task<bool> AppGroupBridge::getBool(QString key) {
    const std::optional<QString> v = co_await getString(std::move(key));
    co_return v &&*v == QLatin1String("1");
}

QCoro::Task<void> AppGroupBridge::remove(QString key) {
    if (recording) journal.append(QLatin1Char('-') + key);
    co_return;
}

QCoro::Task<std::optional<QString>> AppGroupBridge::neDebug() {
    co_return std::nullopt;
}

QCoro::Task<void> AppGroupBridge::requestNotificationPermission() {
    co_return;
}

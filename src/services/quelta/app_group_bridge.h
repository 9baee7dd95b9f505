#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

// Publishes the connection context for a companion process under fixed "wd_"
// keys. No companion exists on this platform: writes are dropped and reads
// give nothing, but callers still make every write in its order (tests
// observe the order through `journal`).
class AppGroupBridge {
public:
    static QCoro::Task<void> setString(QString key, QString value);
    static QCoro::Task<void> setBool(QString key, bool value); // "1" / "0"
    static QCoro::Task<std::optional<QString>> getString(QString key);
    static QCoro::Task<bool> getBool(QString key); // true only for "1"
    static QCoro::Task<void> remove(QString key);
    static QCoro::Task<std::optional<QString>> neDebug();
    static QCoro::Task<void> requestNotificationPermission();

    // Tests: every write as "key=value" or "-key", in order, while recording.
    static inline bool recording = false;
    static inline QStringList journal;
};

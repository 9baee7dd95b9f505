#pragma once

#include <QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QString>

#include <optional>

// Desktop notification when the Quelta tunnel keeps failing to come back: the
// watchdog reports each failed recovery; the seventh in a row raises one
// notification, and nothing more is shown until a success is reported.
//
// Per plan: counting (counter 0–6) → notified (at the 7th failure, counter 0)
// → counting again after a success. Nothing is persisted.
class NotificationService {
public:
    static constexpr int kThreshold = 7;

    static QCoro::Task<void> init();
    static void setLocale(const QString &code);
    static QCoro::Task<bool> recordFailure();
    static void recordSuccess();

    static int counter(const QString &plan = QStringLiteral("quelta"));
    static bool notified(const QString &plan = QStringLiteral("quelta"));
    static bool initialized();
    // Where the translation files are read from (tests point it elsewhere).
    static void setAssetDirForTests(const QString &dir);
    static void resetForTests();

private:
    static void _loadStrings();
    static QString _t(const QString &key, const QString &fallback);
    static QCoro::Task<void> _showForService();
    static QCoro::Task<void> _show(QString body, int id, QString title);
};

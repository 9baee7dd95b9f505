#pragma once

#include "core/observable.h"

#include <QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>
#include <utility>

// The tunnel service's own diagnostic log: a bounded list of structured
// entries kept in the preferences store (key "veldra_diagnostic_logs_v1", one
// JSON text per entry, oldest first) and published to listeners after every
// entry. Separate from the application log.

enum class VeldraLogLevel { debug, info, warn, error };

QString veldraLogLevelName(VeldraLogLevel level);

// Structured details of an entry, kept in the order they were written (the
// stored JSON keeps that order too).
using VeldraLogData = QList<std::pair<QString, QVariant>>;

struct VeldraLogEntry {
    QString id;              // microseconds since the epoch, "_", entries held before it + 1
    QDateTime timestamp;     // local time, to the millisecond
    int timestampMicros = 0; // the microseconds beyond `timestamp`'s milliseconds (0…999)
    VeldraLogLevel level = VeldraLogLevel::info;
    QString tag;
    QString message;
    std::optional<QString> error;
    std::optional<QString> stackTrace;
    std::optional<VeldraLogData> data;

    // The value stored under `key` in `data` (invalid when absent).
    QVariant dataValue(const QString &key) const;

    // The JSON text of the entry: "id", "timestamp", "level", "tag",
    // "message", "error", "stackTrace", "data", in that order, null included.
    // The timestamp is local time without a zone, with milliseconds, and with
    // microseconds when they are not zero.
    QString toJson() const;
    // Lenient reading of a stored entry: unknown or missing members get
    // defaults (level info, tag "app", the current time, …).
    static VeldraLogEntry fromJson(const QJsonObject &map);

    bool operator==(const VeldraLogEntry &) const = default;
};

class VeldraLogger {
public:
    static constexpr int maxEntries = 1500;
    static const QString storageKey; // "veldra_diagnostic_logs_v1"
    static const QString tag;        // "vpn_service"

    // Loads the stored log once per process.
    static QCoro::Task<void> ensureInitialized();

    // Each write appends its entry before it returns to the event loop, so
    // entries keep the order of the calls; an empty `data` is stored as none.
    // The logger never fails towards its caller.
    static QCoro::Task<void> debug(QString message, VeldraLogData data = {});
    static QCoro::Task<void> info(QString message, VeldraLogData data = {});
    static QCoro::Task<void> warn(QString message, VeldraLogData data = {}, std::optional<QString> err = {},
                                  std::optional<QString> stack = {});
    static QCoro::Task<void> error(QString message, VeldraLogData data = {}, std::optional<QString> err = {},
                                   std::optional<QString> stack = {});

    // Every event is the whole log, newest first. Listeners are told on a
    // later turn of the event loop.
    static Broadcast<QList<VeldraLogEntry>> &stream();
    // The log as it is now, newest first.
    static QList<VeldraLogEntry> entries();

    // Forgets everything in memory (the store is left alone), so the next
    // write loads the stored log again.
    static void resetForTests();

private:
    static void _ensureLoaded();
    static void _write(VeldraLogLevel level, QString message, VeldraLogData data, std::optional<QString> err,
                       std::optional<QString> stack);
    static void _publish();

    static QList<VeldraLogEntry> _cache; // oldest first
    static QStringList _texts;           // the JSON text of each entry of _cache
    static bool _loaded;
};

#pragma once

#include "core/observable.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>

#include <exception>
#include <functional>
#include <optional>

struct HttpResponse;

enum class LogLevel { debug, info, warn, error };

QString logLevelName(LogLevel level);

struct LogEntry {
    QDateTime time;
    LogLevel level = LogLevel::info;
    QString tag;
    QString message;

    // "[2025-03-04 09:05:03.007] [WARN ] [Splash] message"
    QString formatted() const;
};

// The in-app log of this run: the latest 300 entries in memory, a broadcast of
// each new entry, the diagnostics upload, and a copy on disk (writeToFile).
class AppLogService {
public:
    static constexpr int kMaxEntries = 300;

    static void init();
    static void i(const QString &tag, const QString &message);
    static void w(const QString &tag, const QString &message);
    static void e(const QString &tag, const QString &message,
                  const std::optional<QString> &error = std::nullopt);
    static void e(const QString &tag, const QString &message, const std::exception_ptr &error);
    static void d(const QString &tag, const QString &message); // dropped: debug entries are not kept

    // Each listener gets the entries made after it started listening, after
    // the call that made them has returned.
    static Broadcast<LogEntry> &stream();
    static QList<LogEntry> getBuffer();

    static QCoro::Task<bool> sendToBackend(QString trigger);

    // How the upload reaches the back end with the session's token: the
    // session below nothing but the base registers its own
    // (AuthService::authenticatedRequest); the log, which every service
    // writes, knows no session. Without one an upload fails.
    using Send = std::function<QCoro::Task<HttpResponse>(QString token)>;
    using AuthorizedSend = std::function<QCoro::Task<std::optional<HttpResponse>>(Send)>;
    static void setAuthorizedSend(AuthorizedSend send);
    static QCoro::Task<bool> autoSendIfEnabled();

    // What the upload carries besides the entries.
    static inline std::optional<QString> currentService;
    static inline std::optional<qint64> queltaDeviceId;
    static inline std::optional<qint64> queltaClientId;

    // The log on disk, so that it outlives an exit and a crash: every entry
    // (secrets masked, as `redact` does) is appended and flushed to `path`;
    // past `maxBytes` the file moves to "<path>.1" (the one before is
    // dropped) and a new one begins. Owner-only permissions. An empty path
    // stops writing. init() starts it at `defaultFilePath()`.
    static void writeToFile(const QString &path, qint64 maxBytes = 1024 * 1024);
    // $XDG_STATE_HOME/quelta/app.log (~/.local/state/quelta/app.log).
    static QString defaultFilePath();
    // The text with what must never be kept masked: WireGuard keys, bearer
    // tokens, tokens in addresses and JSON.
    static QString redact(const QString &text);
    // Writes `entries` (masked) to `path`, owner-only; false on failure.
    static bool saveTo(const QString &path, const QList<LogEntry> &entries);

    static void resetForTests();

private:
    static void add(LogLevel level, const QString &tag, const QString &message);
};

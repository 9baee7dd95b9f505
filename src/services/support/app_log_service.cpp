/*
 * Keeps the application's log and sends it on request. The level shortcuts all end in `add`, which
 * stores an entry in a bounded list in memory, appends it masked to a file when a path is set, and
 * then publishes it to the stream's listeners. The list, the open file and the sender for uploads
 * are process-wide statics shared by these functions. `init` picks the file before it logs its
 * first line, and `sendToBackend` posts what the list in memory holds, not the file.
 */
#include "support/app_log_service.h"

#include "core/durations.h"
#include "core/errors.h"
#include "core/http.h"
#include "core/preferences_store.h"
#include "core/private_file.h"
#include "i18n/app_locale.h"
#include "platform/platform.h"
#include "platform/system_info.h"
#include "support/device_id_service.h"

#include "tunnel/veldra_vpn_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <algorithm>
#include <iterator>
#include <memory>

namespace {
// A preference that was never stored counts as off, so automatic sending needs an explicit true.
bool diagnosticsSetting(const QString &key) {
    return Platform::prefs().getBool(key).value_or(false);
}

QList<LogEntry> &buffer() {
    static QList<LogEntry> b;
    return b;
}

// An empty `path` means no log on disk. `file` stays null until the first entry needs it and again
// after a rotation.
struct DiskLog {
    QString path;
    qint64 maxBytes = 0;
    std::unique_ptr<QFile> file;
};
DiskLog &diskLog() {
    static DiskLog d;
    return d;
}

// QFile does not create missing folders, so the parent path is made first. The permissions are set
// on every open, which also narrows a file left by an earlier run.
bool openOwnerOnly(QFile &f, QIODevice::OpenMode mode) {
    QDir().mkpath(QFileInfo(f.fileName()).absolutePath());
    if (!f.open(mode)) return false;
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return true;
}

// One entry as the log on disk and a saved log hold it: masked, one line.
QByteArray diskLine(const LogEntry &entry) {
    return AppLogService::redact(entry.formatted()).toUtf8() + '\n';
}

void appendToDisk(const LogEntry &entry) {
    DiskLog &d = diskLog();
    if (d.path.isEmpty()) return;
    // The size is checked before the write, so a file may end past the limit by one entry: with a
    // limit of 1000 bytes, a file of 990 still takes a line of 200, and the entry after it
    // rotates.
    if (d.file && d.file->size() >= d.maxBytes) {
        d.file.reset();
        // QFile::rename refuses to overwrite, so the older ".1" has to go first. One previous file
        // is kept, which bounds the disk use to roughly twice `maxBytes`.
        QFile::remove(d.path + QStringLiteral(".1"));
        QFile::rename(d.path, d.path + QStringLiteral(".1"));
    }
    // True for the first entry after `writeToFile` and right after a rotation, when a new file is
    // created under the same path.
    if (!d.file) {
        d.file = std::make_unique<QFile>(d.path);
        if (!openOwnerOnly(*d.file, QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
            // No disk log this run (a read-only home): the log in memory goes on.
            qWarning("the app log cannot be written to %s", qPrintable(d.path));
            // With the path cleared, later entries return at the top instead of trying and warning
            // again, until `writeToFile` sets a path.
            d.path.clear();
            d.file.reset();
            return;
        }
    }
    d.file->write(diskLine(entry));
    // Hands each line to the system at once, so that a crash of the process does not lose the last
    // entries.
    d.file->flush();
}
} // namespace

QString logLevelName(LogLevel level) {
    switch (level) {
    case LogLevel::debug:
        return QStringLiteral("debug");
    case LogLevel::info:
        return QStringLiteral("info");
    case LogLevel::warn:
        return QStringLiteral("warn");
    case LogLevel::error:
        return QStringLiteral("error");
    }
    // Reached only by a value outside the enumeration.
    return QStringLiteral("info");
}

QString LogEntry::formatted() const {
    QString stamp = time.toString(Qt::ISODateWithMs);
    const qsizetype t = stamp.indexOf(QLatin1Char('T'));
    if (t >= 0) stamp[t] = QLatin1Char(' ');
    // Date (10), blank (1) and time with milliseconds (12) make 23 characters; a zone suffix after
    // them is cut.
    stamp.truncate(23);
    const QString level = logLevelName(this->level).toUpper().leftJustified(5, QLatin1Char(' '));
    // The arguments are filled in by one call, so a "%1" inside a message is printed as it is.
    return QStringLiteral("[%1] [%2] [%3] %4").arg(stamp, level, tag, message);
}

Broadcast<LogEntry> &AppLogService::stream() {
    static Broadcast<LogEntry> s(Delivery::Queued);
    return s;
}

void AppLogService::add(LogLevel level, const QString &tag, const QString &message) {
    // Debug entries stop here: they reach neither the memory, the disk nor the stream.
    if (level == LogLevel::debug) return;
    LogEntry entry{QDateTime::currentDateTime(), level, tag, message};
    auto &b = buffer();
    b.append(entry);
    // One entry comes in per call, so removing the oldest one is enough to hold the limit.
    if (b.size() > kMaxEntries) b.removeFirst();
    appendToDisk(entry);
    stream().publish(entry);
}

// Only notes the target: the file is opened by the next entry, so a bad path shows up there. An
// empty path turns the disk log off.
void AppLogService::writeToFile(const QString &path, qint64 maxBytes) {
    DiskLog &d = diskLog();
    d.file.reset();
    d.path = path;
    d.maxBytes = maxBytes;
}

QString AppLogService::defaultFilePath() {
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // A relative XDG_STATE_HOME is ignored like an unset one, which gives
    // ~/.local/state/quelta/app.log.
    if (state.isEmpty() || !QDir::isAbsolutePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/quelta/app.log");
}

QString AppLogService::redact(const QString &text) {
    // WireGuard keys, as the tunnel log masks them.
    QString out = VeldraVpnService::sanitizeWireGuardConfigForLog(text);
    // Each rule names the words it cannot match without. Most lines carry
    // none and are left as they are without compiling the expressions, which
    // would load the regular expression library (0.5 MB) for a client that
    // logs only its start.
    struct Rule {
        // Compared as substrings without regard to case: "private" covers both `private_key` and
        // `PrivateKey`. Every alternative in the pattern needs a word here, or a line holding only
        // that one skips the masking.
        QList<QLatin1StringView> words;
        // Group 1 is the part to keep and the secret follows it outside the group; further groups
        // must not capture.
        QLatin1StringView pattern;
    };
    static const Rule ruleTexts[] = {
        {{QLatin1StringView("bearer")}, QLatin1StringView("(Bearer\\s+)[^\\s\"',;]+")},
        {{QLatin1StringView("token")},
         QLatin1StringView("([?&](?:token|access_token|refresh_token)=)[^&\\s\"']+")},
        {{QLatin1StringView("token"), QLatin1StringView("access"), QLatin1StringView("refresh"),
          QLatin1StringView("password"), QLatin1StringView("private")},
         QLatin1StringView("(\"(?:token|access|refresh|access_token|refresh_token|password|"
                           "private_key|privateKey)\"\\s*:\\s*\")[^\"]*")},
        {{QLatin1StringView("private"), QLatin1StringView("preshared")},
         QLatin1StringView("((?:Private|Preshared)Key\\s*=\\s*)[A-Za-z0-9+/=]+")}};
    const auto named = [&out](const Rule &rule) {
        return std::any_of(rule.words.begin(), rule.words.end(), [&out](QLatin1StringView word) {
            return out.contains(word, Qt::CaseInsensitive);
        });
    };
    // One matching word is enough to run all the rules. This return has to stay above the static
    // list, whose first use compiles the expressions.
    if (std::none_of(std::begin(ruleTexts), std::end(ruleTexts), named)) return out;
    static const QList<QRegularExpression> rules = [] {
        QList<QRegularExpression> compiled;
        for (const Rule &rule : ruleTexts)
            compiled.append(QRegularExpression(rule.pattern, QRegularExpression::CaseInsensitiveOption));
        return compiled;
    }();
    // "Bearer abc123" becomes "Bearer ***", and `"password": "x"` becomes `"password": "***"` with
    // its closing quote intact.
    for (const QRegularExpression &re : rules)
        out.replace(re, QStringLiteral("\\1***"));
    return out;
}

bool AppLogService::saveTo(const QString &path, const QList<LogEntry> &entries) {
    QByteArray text;
    for (const LogEntry &e : entries)
        text += diskLine(e);
    return PrivateFile::write(path, text);
}

void AppLogService::init() {
    // A path chosen earlier through `writeToFile` wins over the default. Entries added before a
    // path is set stay in memory only.
    if (diskLog().path.isEmpty()) writeToFile(defaultFilePath());
    i(QStringLiteral("AppLog"),
      QStringLiteral("Log session started — ") + QDateTime::currentDateTime().toString(Qt::ISODateWithMs));
}

void AppLogService::i(const QString &tag, const QString &message) {
    add(LogLevel::info, tag, message);
}
void AppLogService::w(const QString &tag, const QString &message) {
    add(LogLevel::warn, tag, message);
}
void AppLogService::d(const QString &tag, const QString &message) {
    add(LogLevel::debug, tag, message);
}

void AppLogService::e(const QString &tag, const QString &message, const std::optional<QString> &error) {
    add(LogLevel::error, tag, error ? message + QStringLiteral(" — ") + *error : message);
}

// A null exception pointer logs the message alone, without the dash.
void AppLogService::e(const QString &tag, const QString &message, const std::exception_ptr &error) {
    e(tag, message, error ? std::optional<QString>(errorText(error)) : std::nullopt);
}

// Returns a copy, so the caller's list does not change when later entries arrive.
QList<LogEntry> AppLogService::getBuffer() {
    return buffer();
}

namespace {
// Empty until `setAuthorizedSend` is called; `sendToBackend` gives false while it is.
AppLogService::AuthorizedSend &authorizedSend() {
    static AppLogService::AuthorizedSend send;
    return send;
}
} // namespace

void AppLogService::setAuthorizedSend(AuthorizedSend send) {
    authorizedSend() = std::move(send);
}

// The sender set by `setAuthorizedSend` is kept.
void AppLogService::resetForTests() {
    buffer().clear();
    writeToFile({});
    currentService.reset();
    queltaDeviceId.reset();
    queltaClientId.reset();
}

// False covers every failure, exceptions included. The buffer is not emptied after a success, so a
// later upload repeats the entries still in it. `trigger` is taken by value because the coroutine
// may outlive the caller's string.
QCoro::Task<bool> AppLogService::sendToBackend(QString trigger) {
    try {
        auto &sys = Platform::system();
        const QString version = sys.appVersion();
        const QString lang = AppLocale::acceptLanguage();
        const QString deviceId = DeviceIdService::getDeviceId();

        // Collected before the first suspension: entries logged while the request runs are not
        // part of it.
        QStringList lines;
        for (const auto &entry : buffer())
            lines.append(entry.formatted());

        // An unset value is sent as JSON null, so its key is still present. Numbers travel as
        // doubles, which hold whole numbers exactly up to 2^53.
        auto orNull = [](const auto &opt) {
            if constexpr (std::is_same_v<std::decay_t<decltype(opt)>, std::optional<QString>>)
                return opt ? QJsonValue(*opt) : QJsonValue(QJsonValue::Null);
            else
                return opt ? QJsonValue(static_cast<double>(*opt)) : QJsonValue(QJsonValue::Null);
        };
        const QByteArray payload = json::ordered({
            {QStringLiteral("device_id"), deviceId},
            {QStringLiteral("os_version"), sys.osVersion()},
            {QStringLiteral("app_version"), version},
            {QStringLiteral("platform"), sys.platformWord()},
            {QStringLiteral("quelta_device_id"), orNull(queltaDeviceId)},
            {QStringLiteral("quelta_client_id"), orNull(queltaClientId)},
            {QStringLiteral("service"), orNull(currentService)},
            {QStringLiteral("trigger"), trigger},
            {QStringLiteral("sent_at"), QDateTime::currentDateTime().toString(Qt::ISODateWithMs)},
            {QStringLiteral("logs"), lines.join(QLatin1Char('\n'))},
        });

        const QUrl url = Http::apiUrl(QStringLiteral("/api/app/logs/"));
        // A lambda written inside a co_await expression has its captures
        // destroyed twice by g++ 12: the request function is named first.
        const Send send = [url, payload, lang](QString token) {
            HttpHeaders headers;
            headers.add("Content-Type", "application/json");
            headers.add("Authorization", "Bearer " + token.toUtf8());
            headers.add("Accept-Language", lang.toUtf8());
            return Http::send("POST", url, headers, payload, Durations::get().logUploadRequest);
        };
        if (!authorizedSend()) co_return false;
        auto response = co_await authorizedSend()(send);
        co_return response && response->ok();
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<bool> AppLogService::autoSendIfEnabled() {
    try {
        const QString service = currentService.value_or(QString());
        bool enabled = false;
        // Each of these services has its own switch. An unset or different service ends in the
        // last branch and sends nothing.
        if (service == QLatin1String("veldra"))
            enabled = diagnosticsSetting(QStringLiteral("veldra_send_diagnostics"));
        else if (service == QLatin1String("invited"))
            enabled = diagnosticsSetting(QStringLiteral("invited_send_diagnostics"));
        else if (service == QLatin1String("zorvik"))
            enabled = diagnosticsSetting(QStringLiteral("zorvik_send_diagnostics"));
        else
            co_return false;
        if (!enabled) co_return false;
        co_return co_await sendToBackend(QStringLiteral("startup"));
    } catch (...) {
        // The caller cannot tell a switched-off upload from a failed one: both give false.
        co_return false;
    }
}

/*
 * Counts tunnel failures and shows one desktop notification when they reach the threshold, then
 * stays quiet until a success is recorded. recordFailure() and recordSuccess() work on the same
 * counter and flag, kept in one State object. The texts come from a JSON table that stays loaded
 * until the locale is set again, with English fallbacks in the code. init() must have succeeded
 * before a notification can be shown; counting and logging work without it.
 */
#include "system/notification_service.h"

#include "core/errors.h"
#include "platform/notifier.h"
#include "platform/platform.h"
#include "support/app_log_service.h"

#include <QFile>
#include <QJsonDocument>
#include <QTextStream>

namespace {
const QString kPlan = QStringLiteral("quelta");
const QString kNotificationTag = QStringLiteral("Notification");

struct State {
    bool initialized = false;
    QHash<QString, int> counters{
        {QStringLiteral("quelta"), 0}, {QStringLiteral("veldra"), 0}, {QStringLiteral("invited"), 0}};
    QHash<QString, bool> notifiedFlags{{QStringLiteral("quelta"), false},
                                       {QStringLiteral("veldra"), false},
                                       {QStringLiteral("invited"), false}};
    std::optional<QString> language;
    // No value means not loaded yet; an empty object means that loading was tried and found
    // nothing.
    std::optional<QJsonObject> strings;
    QString assetDir = QStringLiteral(":/assets/i18n/");
};

State &state() {
    static State s;
    return s;
}

// Console lines go to standard output, as the rest of the tunnel diagnostics.
void printLine(const QString &line) {
    static QTextStream out(stdout);
    // Qt::endl also flushes, so a line is out at once instead of waiting in the buffer.
    out << line << Qt::endl;
}
} // namespace

QCoro::Task<void> NotificationService::init() {
    auto &s = state();
    // Only a success sets the flag, so calling init() again after a failure makes another attempt.
    if (s.initialized) co_return;
    bool ok = false;
    try {
        ok = co_await Platform::notifier().init();
    } catch (...) {
        ok = false;
    }
    if (!ok) {
        // Without a notifier the counting still runs; only the notification
        // itself cannot be shown.
        printLine(QStringLiteral("[NotificationService] ⚠️  desktop notifier unavailable"));
        AppLogService::w(kNotificationTag, QStringLiteral("desktop notifier unavailable"));
        co_return;
    }
    printLine(QStringLiteral("[NotificationService] desktop notifier initialised"));
    s.initialized = true;
    printLine(QStringLiteral("[NotificationService] ✅ _initialized = true"));
}

void NotificationService::setLocale(const QString &code) {
    auto &s = state();
    s.language = code;
    // _loadStrings() returns early while a table is present, so the old language would stay
    // without this.
    s.strings.reset();
    _loadStrings();
}

void NotificationService::_loadStrings() {
    auto &s = state();
    if (s.strings) return;
    // Codes must match exactly: "es" loads Spanish, while "fr" or "es_MX" loads English. An unset
    // language equals neither code, so the optional is read only when it holds a value.
    const QString lang = (s.language == QLatin1String("en") || s.language == QLatin1String("es"))
                             ? *s.language
                             : QStringLiteral("en");
    QFile f(s.assetDir + lang + QStringLiteral(".json"));
    // Set before the file is opened: every early return below then leaves an empty table, _t()
    // gives its fallbacks, and the file is not tried again until setLocale().
    s.strings = QJsonObject();
    if (!f.open(QIODevice::ReadOnly)) return;
    const auto doc = QJsonDocument::fromJson(f.readAll());
    if (!doc.isObject()) return;
    const QJsonValue table = doc.object().value(QLatin1String("notifications"));
    if (table.isObject()) s.strings = table.toObject();
}

QString NotificationService::_t(const QString &key, const QString &fallback) {
    const auto &s = state();
    if (s.strings) {
        const QJsonValue v = s.strings->value(key);
        // A missing key or a value that is not a string gives the fallback.
        if (v.isString()) return v.toString();
    }
    return fallback;
}

QCoro::Task<bool> NotificationService::recordFailure() {
    auto &s = state();
    // Once the user has been told, further failures are not even counted until recordSuccess()
    // clears the flag.
    if (s.notifiedFlags.value(kPlan)) co_return false;
    const int count = ++s.counters[kPlan];
    printLine(QStringLiteral("[NotificationService] [quelta] ⚠️  fallo %1/7").arg(count));
    // Same as reaching kThreshold: with a threshold of 7, the sixth failure returns false and the
    // seventh notifies.
    if (count > kThreshold - 1) {
        // Counter and flag change before the co_await below, so a failure recorded while the
        // notification is being shown stops at the flag and cannot cause a second one.
        s.counters[kPlan] = 0;
        s.notifiedFlags[kPlan] = true;
        printLine(QStringLiteral(
            "[NotificationService] [quelta] 🔔 umbral alcanzado → notificación enviada, contador reseteado"));
        AppLogService::w(
            kNotificationTag,
            QStringLiteral("[quelta] umbral alcanzado — notificación enviada, contador reseteado"));
        co_await _showForService();
        // True means that the threshold was reached, even if nothing could be shown: _show() does
        // not pass on a missing notifier or an error.
        co_return true;
    }
    co_return false;
}

void NotificationService::recordSuccess() {
    auto &s = state();
    const int before = s.counters.value(kPlan);
    // After a notification the counter is already 0, so it is the flag that makes the recovery
    // show up in the log, as 0/7.
    if (before > 0 || s.notifiedFlags.value(kPlan)) {
        printLine(QStringLiteral(
                      "[NotificationService] [quelta] ✅ conexión restaurada — contador reseteado (era %1/7)")
                      .arg(before));
        AppLogService::i(
            kNotificationTag,
            QStringLiteral("[quelta] conexión restaurada — contador reseteado (era %1/7)").arg(before));
    }
    // Done even when nothing was logged; clearing the flag allows the next notification after a
    // new full run of failures.
    s.counters[kPlan] = 0;
    s.notifiedFlags[kPlan] = false;
}

QCoro::Task<void> NotificationService::_showForService() {
    // Loads the English table if setLocale() was not called before; with a table present it
    // returns at once.
    _loadStrings();
    co_await _show(
        _t(QStringLiteral("quelta_broken_body"), QStringLiteral("Could not recover the VPN connection.")),
        1001, _t(QStringLiteral("quelta_broken_title"), QStringLiteral("Quelta — Tunnel down")));
}

// The texts are taken by value, so the coroutine owns them while it waits for the notifier.
QCoro::Task<void> NotificationService::_show(QString body, int id, QString title) {
    if (!state().initialized) co_return;
    printLine(QStringLiteral("[NotificationService] 🔔 Enviando notificación Windows: ") + title);
    try {
        co_await Platform::notifier().show(QString::number(id), title, body);
        printLine(QStringLiteral("[NotificationService] ✅ Notificación Windows enviada"));
    } catch (...) {
        // The error ends here in the log, so recordFailure() still completes and returns its
        // result.
        const QString error = errorText(std::current_exception());
        printLine(QStringLiteral("[NotificationService] ❌ Error notificación Windows: ") + error);
        AppLogService::e(kNotificationTag, QStringLiteral("Error al enviar notificación Windows"), error);
    }
}

int NotificationService::counter(const QString &plan) {
    // An unknown name gives 0 and is not added to the table.
    return state().counters.value(plan);
}
bool NotificationService::notified(const QString &plan) {
    return state().notifiedFlags.value(plan);
}
bool NotificationService::initialized() {
    return state().initialized;
}
void NotificationService::setAssetDirForTests(const QString &dir) {
    // The file name is appended as it is, so `dir` needs its closing slash; a table already loaded
    // stays in use until setLocale().
    state().assetDir = dir;
}
void NotificationService::resetForTests() {
    state() = State{};
}

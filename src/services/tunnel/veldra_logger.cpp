/*
 * Keeps a bounded diagnostic log in memory and mirrors it to the preferences store as a list of
 * JSON texts. The four level methods pass through one write routine, which loads the stored
 * entries on first use, appends the new one, trims the oldest, stores the whole list and tells the
 * listeners. Entries and their texts sit in two static lists without a lock, and both must change
 * together.
 */
#include "tunnel/veldra_logger.h"

#include "core/preferences_store.h"
#include "platform/platform.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include <algorithm>
#include <chrono>

const QString VeldraLogger::storageKey = QStringLiteral("veldra_diagnostic_logs_v1");
const QString VeldraLogger::tag = QStringLiteral("vpn_service");

// Oldest first, with the text of entry i at index i of _texts. Keeping the texts spares each write
// from serialising the whole log again.
QList<VeldraLogEntry> VeldraLogger::_cache;
QStringList VeldraLogger::_texts;
bool VeldraLogger::_loaded = false;

namespace {
constexpr VeldraLogLevel kLevels[] = {VeldraLogLevel::debug, VeldraLogLevel::info, VeldraLogLevel::warn,
                                      VeldraLogLevel::error};

// One clock reading split up, because QDateTime holds only milliseconds: micros is the remainder
// from 0 to 999.
struct Now {
    QDateTime time;
    int micros = 0;
    qint64 sinceEpochUs = 0;
};

Now now() {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    // A reading of 5123456 us gives 5123 ms and 456 micros.
    return {QDateTime::fromMSecsSinceEpoch(us / 1000), static_cast<int>(us % 1000), us};
}

// One JSON value as compact text (strings escaped, null for an invalid value).
QString jsonText(const QJsonValue &v) {
    // QJsonDocument takes only an array or an object at its root, so the value is wrapped in an
    // array and the two brackets are cut off again: ["a"] becomes "a" with its quotes.
    const QByteArray wrapped = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(wrapped.mid(1, wrapped.size() - 2));
}

QString jsonText(const std::optional<QString> &s) {
    return s ? jsonText(QJsonValue(*s)) : QStringLiteral("null");
}

QString timestampText(const QDateTime &t, int micros) {
    QString text = t.toLocalTime().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"));
    // The three digits follow the milliseconds directly, so .123 with 5 micros becomes .123005;
    // the zero padding keeps the place value right. At 0 the text ends after the milliseconds.
    if (micros != 0) text += QStringLiteral("%1").arg(micros, 3, 10, QLatin1Char('0'));
    return text;
}

// Where the first "hh:mm:ss" followed by "." or "," and a digit starts in
// `text`, or -1. Read by hand: a regular expression here loaded the
// expression library and its compiler at every start that read an earlier
// tunnel log (0.5 MB resident).
qsizetype timestampFractionAt(const QString &text) {
    const auto digit = [&text](qsizetype i) { return text.at(i) >= u'0' && text.at(i) <= u'9'; };
    // A match needs ten characters, up to i + 9, so shorter text never enters the loop and no
    // index passes the end.
    for (qsizetype i = 0; i + 9 < text.size(); ++i)
        if (digit(i) && digit(i + 1) && text.at(i + 2) == u':' && digit(i + 3) && digit(i + 4) &&
            text.at(i + 5) == u':' && digit(i + 6) && digit(i + 7) &&
            (text.at(i + 8) == u'.' || text.at(i + 8) == u',') && digit(i + 9))
            return i;
    return -1;
}

// ISO-8601 date and time with any number of fraction digits; the
// microseconds beyond the milliseconds are given apart.
std::optional<std::pair<QDateTime, int>> parseTimestamp(const QString &text) {
    QString rest = text.trimmed();
    int ms = 0, micros = 0;
    if (const qsizetype at = timestampFractionAt(rest); at >= 0) {
        // Eight characters of time and one separator come before the first fraction digit.
        const qsizetype from = at + 9;
        qsizetype to = from;
        while (to < rest.size() && rest.at(to) >= u'0' && rest.at(to) <= u'9')
            ++to;
        // Padding and cutting to six digits makes each length read alike: "5" becomes 500000, so
        // 500 ms and 0 micros, while "1234567" becomes 123456, so 123 ms and 456 micros.
        const QString digits = (rest.mid(from, to - from) + QStringLiteral("000000")).left(6);
        ms = digits.left(3).toInt();
        micros = digits.mid(3, 3).toInt();
        // Takes out the separator and the digits but keeps what follows, so "12:30:45.123456Z"
        // becomes "12:30:45Z" and the zone still counts in the parse.
        rest.remove(at + 8, to - (at + 8));
    }
    const QDateTime t = QDateTime::fromString(rest, Qt::ISODate);
    if (!t.isValid()) return std::nullopt;
    // Text without a zone is read as local time, which matches what timestampText writes; text
    // with one is converted to local time.
    return std::make_pair(t.addMSecs(ms).toLocalTime(), micros);
}

// Text of a JSON member that holds a scalar; none when absent or null.
std::optional<QString> scalarText(const QJsonObject &map, const QString &key) {
    const QJsonValue v = map.value(key);
    switch (v.type()) {
    case QJsonValue::String:
        return v.toString();
    case QJsonValue::Double:
        return v.toVariant().toString();
    case QJsonValue::Bool:
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Array:
    case QJsonValue::Object:
        // A nested value is kept as compact JSON text rather than dropped.
        return jsonText(v);
    default:
        return std::nullopt;
    }
}
} // namespace

QString veldraLogLevelName(VeldraLogLevel level) {
    switch (level) {
    case VeldraLogLevel::debug:
        return QStringLiteral("debug");
    case VeldraLogLevel::info:
        return QStringLiteral("info");
    case VeldraLogLevel::warn:
        return QStringLiteral("warn");
    case VeldraLogLevel::error:
        return QStringLiteral("error");
    }
    // Reached only by a value outside the enumeration; fromJson falls back to the same level.
    return QStringLiteral("info");
}

QVariant VeldraLogEntry::dataValue(const QString &key) const {
    if (data) {
        // The data is a list of pairs, so the first of two equal keys wins. Without data or a
        // match the result is an invalid QVariant.
        for (const auto &[k, v] : *data)
            if (k == key) return v;
    }
    return {};
}

QString VeldraLogEntry::toJson() const {
    QString dataText = QStringLiteral("null");
    if (data) {
        QStringList members;
        members.reserve(data->size());
        // Members are joined by hand to keep the order of the list, as a QJsonObject would sort
        // them by key.
        for (const auto &[k, v] : *data)
            members.append(jsonText(QJsonValue(k)) + QLatin1Char(':') + jsonText(QJsonValue::fromVariant(v)));
        dataText = QLatin1Char('{') + members.join(QLatin1Char(',')) + QLatin1Char('}');
    }
    // All eight values go into one arg call, which substitutes in a single pass. With chained
    // calls, a "%1" inside a message would itself be replaced.
    return QStringLiteral("{\"id\":%1,\"timestamp\":%2,\"level\":%3,\"tag\":%4,\"message\":%5,\"error\":%6,"
                          "\"stackTrace\":%7,\"data\":%8}")
        .arg(jsonText(QJsonValue(id)), jsonText(QJsonValue(timestampText(timestamp, timestampMicros))),
             jsonText(QJsonValue(veldraLogLevelName(level))), jsonText(QJsonValue(tag)),
             jsonText(QJsonValue(message)), jsonText(error), jsonText(stackTrace), dataText);
}

VeldraLogEntry VeldraLogEntry::fromJson(const QJsonObject &map) {
    VeldraLogEntry e;
    // A missing level, or a name that matches none exactly, case included, ends up as info.
    const QString levelName = scalarText(map, QStringLiteral("level")).value_or(QStringLiteral("info"));
    e.level = VeldraLogLevel::info;
    for (VeldraLogLevel l : kLevels)
        if (veldraLogLevelName(l) == levelName) e.level = l;
    e.id = scalarText(map, QStringLiteral("id")).value_or(QString());
    std::optional<std::pair<QDateTime, int>> ts;
    if (const auto text = scalarText(map, QStringLiteral("timestamp"))) ts = parseTimestamp(*text);
    if (ts) {
        e.timestamp = ts->first;
        e.timestampMicros = ts->second;
    } else {
        // An entry without a readable time is kept and takes the time of loading, so it sorts
        // among the newest.
        const Now n = now();
        e.timestamp = n.time;
        e.timestampMicros = n.micros;
    }
    e.tag = scalarText(map, QStringLiteral("tag")).value_or(QStringLiteral("app"));
    e.message = scalarText(map, QStringLiteral("message")).value_or(QString());
    e.error = scalarText(map, QStringLiteral("error"));
    e.stackTrace = scalarText(map, QStringLiteral("stackTrace"));
    const QJsonValue data = map.value(QStringLiteral("data"));
    // Data that is not an object leaves the field unset. Members arrive sorted by key, so a
    // reloaded entry may list them in another order than when it was written.
    if (data.isObject()) {
        const QJsonObject obj = data.toObject();
        VeldraLogData d;
        d.reserve(obj.size());
        for (auto it = obj.begin(); it != obj.end(); ++it)
            d.append({it.key(), it.value().toVariant()});
        e.data = std::move(d);
    }
    return e;
}

QCoro::Task<void> VeldraLogger::ensureInitialized() {
    _ensureLoaded();
    co_return;
}

void VeldraLogger::_ensureLoaded() {
    // Later calls return here, so the store is read once until resetForTests clears the flag.
    if (_loaded) return;
    _cache.clear();
    _texts.clear();
    const QStringList stored = Platform::prefs().getStringList(storageKey).value_or(QStringList{});
    QList<std::pair<VeldraLogEntry, QString>> loaded;
    loaded.reserve(stored.size());
    for (const QString &text : stored) {
        QJsonParseError err{};
        const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &err);
        if (err.error != QJsonParseError::NoError || !doc.isObject())
            continue; // an unreadable entry is dropped, the others load
        VeldraLogEntry entry = VeldraLogEntry::fromJson(doc.object());
        // Re-serialised rather than kept verbatim, so the next write stores
        // every entry in today's form.
        QString json = entry.toJson();
        loaded.append({std::move(entry), std::move(json)});
    }
    // Each entry is sorted together with its text, so the two lists still match after the split
    // below. Microseconds decide within the same millisecond, and the stable sort leaves full ties
    // in stored order.
    std::stable_sort(loaded.begin(), loaded.end(), [](const auto &a, const auto &b) {
        if (a.first.timestamp != b.first.timestamp) return a.first.timestamp < b.first.timestamp;
        return a.first.timestampMicros < b.first.timestampMicros;
    });
    for (auto &[entry, json] : loaded) {
        _cache.append(std::move(entry));
        _texts.append(std::move(json));
    }
    _loaded = true;
    _publish();
}

void VeldraLogger::_write(VeldraLogLevel level, QString message, VeldraLogData data,
                          std::optional<QString> err, std::optional<QString> stack) {
    // Must come first: the store is overwritten with _texts below, so writing before the load
    // would lose the entries of earlier runs.
    _ensureLoaded();
    const Now n = now();
    VeldraLogEntry e;
    // The suffix is the entry's place in the cache: with three entries held, the id ends in _4.
    e.id = QString::number(n.sinceEpochUs) + QLatin1Char('_') + QString::number(_cache.size() + 1);
    e.timestamp = n.time;
    e.timestampMicros = n.micros;
    e.level = level;
    e.tag = tag;
    e.message = std::move(message);
    e.error = std::move(err);
    e.stackTrace = std::move(stack);
    // Empty data stays unset and is written as null, not as an empty object.
    if (!data.isEmpty()) e.data = std::move(data);
    // The text is made before the entry is moved into the cache, since the move leaves its strings
    // unspecified.
    _texts.append(e.toJson());
    _cache.append(std::move(e));
    if (_cache.size() > maxEntries) {
        // New entries go at the end, so the excess is taken from the front, by the same number in
        // both lists.
        const qsizetype extra = _cache.size() - maxEntries;
        _cache.remove(0, extra);
        _texts.remove(0, extra);
    }
    // A failed write is not retried on its own: the entry stays in memory and
    // reaches the store with the next entry.
    Platform::prefs().setStringList(storageKey, _texts);
    _publish();
}

void VeldraLogger::_publish() {
    auto &s = stream();
    if (s.listenerCount() == 0) return; // nobody to tell: skip building the reversed copy
    s.publish(entries());
}

Broadcast<QList<VeldraLogEntry>> &VeldraLogger::stream() {
    static Broadcast<QList<VeldraLogEntry>> controller(Delivery::Queued);
    return controller;
}

QList<VeldraLogEntry> VeldraLogger::entries() {
    // Walks the cache backwards into a new list, so what the caller does with it leaves the log
    // untouched.
    QList<VeldraLogEntry> newestFirst(_cache.crbegin(), _cache.crend());
    return newestFirst;
}

// Passes no error or stack, so both are null in the stored text; only warn and error accept them.
QCoro::Task<void> VeldraLogger::debug(QString message, VeldraLogData data) {
    _write(VeldraLogLevel::debug, std::move(message), std::move(data), std::nullopt, std::nullopt);
    co_return;
}

QCoro::Task<void> VeldraLogger::info(QString message, VeldraLogData data) {
    _write(VeldraLogLevel::info, std::move(message), std::move(data), std::nullopt, std::nullopt);
    co_return;
}

QCoro::Task<void> VeldraLogger::warn(QString message, VeldraLogData data, std::optional<QString> err,
                                     std::optional<QString> stack) {
    _write(VeldraLogLevel::warn, std::move(message), std::move(data), std::move(err), std::move(stack));
    co_return;
}

QCoro::Task<void> VeldraLogger::error(QString message, VeldraLogData data, std::optional<QString> err,
                                      std::optional<QString> stack) {
    _write(VeldraLogLevel::error, std::move(message), std::move(data), std::move(err), std::move(stack));
    co_return;
}

// Empties only the memory: the stored list and the stream's listeners stay, and the next write or
// ensureInitialized loads from the store again.
void VeldraLogger::resetForTests() {
    _cache.clear();
    _texts.clear();
    _loaded = false;
}

/*
 * Typed reads on top of the untyped value() that each store supplies, plus the in-memory store. A
 * getter checks the stored type before it converts, so a missing key and a value of another type
 * both come back as absent. The memory store works directly on its public map.
 */
#include "core/preferences_store.h"

std::optional<QString> PreferencesStore::getString(const QString &key) const {
    const auto v = value(key);
    if (!v || v->typeId() != QMetaType::QString) return std::nullopt;
    QString s = v->toString();
    if (s.isEmpty()) return std::nullopt;
    return s;
}

std::optional<bool> PreferencesStore::getBool(const QString &key) const {
    const auto v = value(key);
    // QVariant would convert other types too, so without the check a stored text "true" would read
    // as a bool.
    if (!v || v->typeId() != QMetaType::Bool) return std::nullopt;
    return v->toBool();
}

std::optional<qint64> PreferencesStore::getInt(const QString &key) const {
    const auto v = value(key);
    if (!v) return std::nullopt;
    // Any of the four integer widths is accepted, since a store may not hand back the type that
    // setInt wrote. A double or the text "42" is absent, not converted.
    switch (v->typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return v->toLongLong();
    default:
        return std::nullopt;
    }
}

std::optional<QStringList> PreferencesStore::getStringList(const QString &key) const {
    const auto v = value(key);
    if (!v || v->typeId() != QMetaType::QStringList) return std::nullopt;
    return v->toStringList();
}

std::optional<QVariant> MemoryPreferencesStore::value(const QString &key) const {
    auto it = values.constFind(key);
    if (it == values.constEnd()) return std::nullopt;
    return *it;
}

bool MemoryPreferencesStore::setValue(const QString &key, const QVariant &value) {
    if (failWrites) return false;
    values.insert(key, value);
    return true;
}

bool MemoryPreferencesStore::remove(const QString &key) {
    // Removing a key that isn't there also succeeds.
    if (failWrites) return false;
    values.remove(key);
    return true;
}

bool MemoryPreferencesStore::contains(const QString &key) const {
    return values.contains(key);
}

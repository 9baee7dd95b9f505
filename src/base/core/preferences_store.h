#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>
#include <utility>

// The persistent key-value preferences store: text, bool, integer and
// list-of-text values. A text counts as absent when the key is missing or the
// text is empty; getters of the wrong type give absent.
//
// Writes return false when the store could not accept them (callers follow
// their own rule: most ignore it).
class PreferencesStore {
public:
    virtual ~PreferencesStore() = default;

    virtual std::optional<QVariant> value(const QString &key) const = 0;
    virtual bool setValue(const QString &key, const QVariant &value) = 0;
    virtual bool remove(const QString &key) = 0;
    virtual bool contains(const QString &key) const = 0;
    // Every stored key (for the families of keys that carry an id, such as
    // the Quelta connection marks).
    virtual QStringList keys() const { return {}; }
    // Persist everything written so far (a no-op for memory stores).
    virtual bool flush() { return true; }
    // True, once, when the store had nothing on disk when the program
    // started: a profile that never ran (stores that cannot tell say false).
    virtual bool takeStartedEmpty() { return false; }

    std::optional<QString> getString(const QString &key) const;
    std::optional<bool> getBool(const QString &key) const;
    std::optional<qint64> getInt(const QString &key) const;
    std::optional<QStringList> getStringList(const QString &key) const;

    bool setString(const QString &key, const QString &v) { return setValue(key, v); }
    bool setBool(const QString &key, bool v) { return setValue(key, v); }
    bool setInt(const QString &key, qint64 v) { return setValue(key, v); }
    bool setStringList(const QString &key, const QStringList &v) { return setValue(key, v); }
};

// Keeps everything in memory: tests, and the fallback when the file cannot be
// used at all. `failWrites` makes every write fail (to test storage failures).
class MemoryPreferencesStore : public PreferencesStore {
public:
    std::optional<QVariant> value(const QString &key) const override;
    bool setValue(const QString &key, const QVariant &value) override;
    bool remove(const QString &key) override;
    bool contains(const QString &key) const override;
    QStringList keys() const override { return values.keys(); }
    bool takeStartedEmpty() override { return std::exchange(fresh, false); }

    bool failWrites = false;
    bool fresh = false;
    QVariantMap values;
};

#pragma once

#include "core/preferences_store.h"

#include <QObject>
#include <QTimer>

// The preferences store on disk: one binary file (QDataStream of the typed
// map) replaced atomically. Writes land in memory at once and reach the disk
// on the next turn of the event loop, so a burst of writes (the tunnel log
// rewrites its whole list per entry) costs one file write; `flush()` and the
// destructor write synchronously so nothing is lost at exit.
class FilePreferencesStore : public QObject, public PreferencesStore {
    Q_OBJECT
public:
    explicit FilePreferencesStore(QString path, QObject *parent = nullptr);
    ~FilePreferencesStore() override;

    std::optional<QVariant> value(const QString &key) const override;
    bool setValue(const QString &key, const QVariant &value) override;
    bool remove(const QString &key) override;
    bool contains(const QString &key) const override;
    bool flush() override;

    const QString &path() const { return m_path; }
    static QString defaultPath();

private:
    void scheduleWrite();

    QString m_path;
    QVariantMap m_values;
    QTimer m_writeTimer;
    bool m_dirty = false;
};

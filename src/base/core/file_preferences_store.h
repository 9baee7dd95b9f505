#pragma once

#include "core/preferences_store.h"

#include <QFile>
#include <QObject>
#include <QSet>
#include <QTimer>

// The preferences store on disk. Writes land in memory at once and reach the
// disk on the next turn of the event loop, so a burst of writes costs one
// write; `flush()` writes synchronously.
//
// Two files:
// - the base file (QDataStream of the typed map), replaced atomically and
//   synced to disk;
// - a journal beside it ("<path>.journal") that each flush appends the
//   changed keys to. A list that lost some entries at its front and gained
//   some at its end is journalled as that edit only: the tunnel log rewrites
//   its whole 1500-entry list for every entry, and appending the one new
//   entry is what keeps that cheap.
// When the journal outgrows the base file (or at exit, after writes), the
// base file is rewritten and the journal started afresh. Journal records carry
// a checksum; a torn record (power loss) and everything after it is ignored,
// so the store comes back in a consistent earlier state. The journal belongs
// to one base file (a random generation number in both), so a journal left
// from an older base is never replayed.
class FilePreferencesStore : public QObject, public PreferencesStore {
    Q_OBJECT
public:
    explicit FilePreferencesStore(QString path, QObject *parent = nullptr);
    ~FilePreferencesStore() override;

    std::optional<QVariant> value(const QString &key) const override;
    bool setValue(const QString &key, const QVariant &value) override;
    bool remove(const QString &key) override;
    bool contains(const QString &key) const override;
    QStringList keys() const override { return m_values.keys(); }
    bool flush() override;
    bool takeStartedEmpty() override { return std::exchange(m_startedEmpty, false); }

    const QString &path() const { return m_path; }
    QString journalPath() const { return m_path + QStringLiteral(".journal"); }
    static QString defaultPath();

private:
    void scheduleWrite();
    void load();
    bool replayJournal();
    QByteArray changedRecords() const;
    bool appendToJournal(const QByteArray &records);
    bool compact();

    QString m_path;
    QVariantMap m_values;    // what the program sees
    QVariantMap m_persisted; // what the files on disk hold
    QSet<QString> m_changed; // keys written since the last flush
    QTimer m_writeTimer;
    QFile m_journal;
    quint64 m_generation = 0;
    qint64 m_baseBytes = 0;
    qint64 m_journalBytes = 0;
    bool m_needsCompaction = true; // no usable base file and journal pair yet
    bool m_journalWritten = false; // appended since the last compaction
    bool m_startedEmpty = false;   // neither file existed when it was opened
};

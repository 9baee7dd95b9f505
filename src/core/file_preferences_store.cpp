/*
 * Keeps typed preferences in a memory map that is read from disk once, in the constructor, and
 * written back whole. Reads are answered from the map; a change marks it dirty and starts a
 * zero-interval timer whose timeout calls flush(). The dirty flag is cleared only after a
 * successful commit, so a failed write is tried again at the next flush.
 */
#include "core/file_preferences_store.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace {
constexpr quint32 kMagic = 0x51505246; // "QPRF"
constexpr quint32 kVersion = 1;
} // namespace

FilePreferencesStore::FilePreferencesStore(QString path, QObject *parent) : QObject(parent), m_path(std::move(path)) {
    QFile f(m_path);
    if (f.open(QIODevice::ReadOnly)) {
        QDataStream in(&f);
        // Must match the version flush() writes with, or the map may not decode.
        in.setVersion(QDataStream::Qt_6_4);
        quint32 magic = 0, version = 0;
        in >> magic >> version;
        // Read into a local map first, so a truncated file cannot leave half its entries in
        // m_values; a wrong magic or version also means starting empty.
        QVariantMap loaded;
        if (magic == kMagic && version == kVersion) {
            in >> loaded;
            if (in.status() == QDataStream::Ok)
                m_values = loaded;
        }
    }
    m_writeTimer.setSingleShot(true);
    m_writeTimer.setInterval(0);
    connect(&m_writeTimer, &QTimer::timeout, this, [this] { flush(); });
}

FilePreferencesStore::~FilePreferencesStore() { flush(); }

QString FilePreferencesStore::defaultPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/quelta/preferences.dat");
}

std::optional<QVariant> FilePreferencesStore::value(const QString &key) const {
    auto it = m_values.constFind(key);
    if (it == m_values.constEnd())
        return std::nullopt;
    return *it;
}

bool FilePreferencesStore::setValue(const QString &key, const QVariant &value) {
    m_values.insert(key, value);
    scheduleWrite();
    return true;
}

bool FilePreferencesStore::remove(const QString &key) {
    // Removing an absent key changes nothing, so it causes no write.
    if (m_values.remove(key))
        scheduleWrite();
    return true;
}

bool FilePreferencesStore::contains(const QString &key) const { return m_values.contains(key); }

void FilePreferencesStore::scheduleWrite() {
    m_dirty = true;
    if (!m_writeTimer.isActive())
        m_writeTimer.start();
}

bool FilePreferencesStore::flush() {
    if (!m_dirty)
        return true;
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QSaveFile f(m_path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QDataStream out(&f);
    out.setVersion(QDataStream::Qt_6_4);
    out << kMagic << kVersion << m_values;
    // Returning without commit() discards the temporary file, and the old preferences stay in
    // place.
    if (out.status() != QDataStream::Ok || !f.commit())
        return false;
    m_dirty = false;
    return true;
}

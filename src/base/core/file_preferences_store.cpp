#include "core/file_preferences_store.h"

#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <optional>

namespace {
constexpr quint32 kMagic = 0x51505246;        // "QPRF": the base file
constexpr quint32 kJournalMagic = 0x5150524a; // "QPRJ": the journal's header
constexpr quint32 kRecordMagic = 0x51505252;  // "QPRR": one journal record
constexpr quint32 kVersionWithoutJournal = 1;
constexpr quint32 kVersion = 2;
constexpr qint64 kJournalHeaderBytes = 4 + 4 + 8;
constexpr qint64 kRecordHeaderBytes = 4 + 4 + 4;
// The journal is folded into the base file once it is larger than this or
// than the base file, whichever is larger.
constexpr qint64 kMinCompactionBytes = 512 * 1024;
// A list edit looks this far into the old list for the start of the new one.
constexpr int kMaxDroppedFront = 64;

enum class Op : quint8 { set = 1, remove = 2, listEdit = 3 };

quint32 crc32(const QByteArray &data) {
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    quint32 c = 0xFFFFFFFFu;
    for (char ch : data)
        c = table[(c ^ static_cast<quint8>(ch)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

bool sameText(const QString &a, const QString &b) {
    return (a.size() == b.size() && a.constData() == b.constData()) || a == b;
}

// How many entries `now` dropped from the front of `before`, when `now` is
// `before` without its first entries and with new ones at its end; -1 when it
// is not such an edit.
int droppedFront(const QStringList &before, const QStringList &now) {
    const int limit = static_cast<int>(std::min<qsizetype>(before.size(), kMaxDroppedFront));
    for (int k = 0; k <= limit; ++k) {
        const qsizetype kept = before.size() - k;
        if (kept > now.size()) continue;
        bool match = true;
        for (qsizetype i = 0; i < kept && match; ++i)
            match = sameText(before[k + i], now[i]);
        if (match) return k;
    }
    return -1;
}

QDataStream &setup(QDataStream &s) {
    s.setVersion(QDataStream::Qt_6_4);
    return s;
}

// Reads the values of a damaged or hostile file. Every stored length is
// checked against the bytes left before anything is allocated for it: Qt's
// own readers reserve a list's stored count up front, so one flipped length
// byte would ask for gigabytes. Only the types the store writes are read
// (text, bool, numbers, lists and maps of them); anything else is damage.
class BoundedReader {
public:
    explicit BoundedReader(QDataStream &in) : m_in(in) {}

    bool map(QVariantMap &out, int depth = 0) {
        out.clear();
        const auto n = count(kMinEntryBytes * 2);
        if (!n) return false;
        for (quint32 i = 0; i < *n; ++i) {
            QString key;
            QVariant value;
            if (!string(key) || !variant(value, depth)) return fail(out);
            out.insert(key, value);
        }
        return true;
    }

    bool string(QString &out) {
        if (!lengthFits()) return false;
        m_in >> out;
        return ok();
    }

    bool stringList(QStringList &out) {
        out.clear();
        const auto n = count(kMinEntryBytes);
        if (!n) return false;
        for (quint32 i = 0; i < *n; ++i) {
            QString s;
            if (!string(s)) return fail(out);
            out.append(s);
        }
        return true;
    }

    bool variant(QVariant &out, int depth = 0) {
        out = QVariant();
        quint32 typeId = 0;
        qint8 isNull = 0;
        m_in >> typeId >> isNull;
        if (!ok() || depth > kMaxDepth) return false;
        switch (typeId) {
        case QMetaType::UnknownType:
            return true;
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Double:
        case QMetaType::Float:
        case QMetaType::QChar:
            return fixedSize(QMetaType(static_cast<int>(typeId)), out);
        case QMetaType::QString: {
            QString s;
            if (!string(s)) return false;
            out = s;
            return true;
        }
        case QMetaType::QByteArray: {
            if (!lengthFits()) return false;
            QByteArray b;
            m_in >> b;
            out = b;
            return ok();
        }
        case QMetaType::QStringList: {
            QStringList l;
            if (!stringList(l)) return false;
            out = l;
            return true;
        }
        case QMetaType::QVariantList: {
            QVariantList l;
            const auto n = count(kMinEntryBytes);
            if (!n) return false;
            for (quint32 i = 0; i < *n; ++i) {
                QVariant v;
                if (!variant(v, depth + 1)) return false;
                l.append(v);
            }
            out = l;
            return true;
        }
        case QMetaType::QVariantMap: {
            QVariantMap m;
            if (!map(m, depth + 1)) return false;
            out = m;
            return true;
        }
        default:
            return corrupt();
        }
    }

private:
    // A QString, a QVariant and a count all take at least four bytes.
    static constexpr qint64 kMinEntryBytes = 4;
    static constexpr int kMaxDepth = 16;

    bool ok() const { return m_in.status() == QDataStream::Ok; }
    bool corrupt() {
        m_in.setStatus(QDataStream::ReadCorruptData);
        return false;
    }
    template <typename C> bool fail(C &container) {
        container.clear();
        return corrupt();
    }
    qint64 left() const { return m_in.device()->bytesAvailable(); }

    // A list's or map's stored count, when that many entries of at least
    // `minBytes` each fit in what is left.
    std::optional<quint32> count(qint64 minBytes) {
        quint32 n = 0;
        m_in >> n;
        if (!ok() || static_cast<qint64>(n) * minBytes > left()) {
            corrupt();
            return std::nullopt;
        }
        return n;
    }

    // Whether the byte length of the text or byte array at the read position
    // fits in what is left (it is read again by Qt's reader).
    bool lengthFits() {
        char raw[4];
        if (m_in.device()->peek(raw, 4) != 4) return corrupt();
        const quint32 n = qFromBigEndian<quint32>(raw);
        return (n == 0xFFFFFFFFu || static_cast<qint64>(n) <= left() - 4) || corrupt();
    }

    bool fixedSize(QMetaType type, QVariant &out) {
        QVariant v(type);
        if (!type.load(m_in, v.data()) || !ok()) return corrupt();
        out = v;
        return true;
    }

    QDataStream &m_in;
};

void appendRecord(QByteArray &out, const QByteArray &payload) {
    QDataStream s(&out, QIODevice::WriteOnly | QIODevice::Append);
    setup(s) << kRecordMagic << static_cast<quint32>(payload.size()) << crc32(payload);
    s.writeRawData(payload.constData(), static_cast<int>(payload.size()));
}
} // namespace

FilePreferencesStore::FilePreferencesStore(QString path, QObject *parent)
    : QObject(parent), m_path(std::move(path)), m_journal(journalPath()) {
    m_startedEmpty = !QFile::exists(m_path) && !QFile::exists(journalPath());
    load();
    m_writeTimer.setSingleShot(true);
    m_writeTimer.setInterval(0);
    connect(&m_writeTimer, &QTimer::timeout, this, [this] { flush(); });
}

FilePreferencesStore::~FilePreferencesStore() {
    flush();
    // At exit the journal is folded into the synced base file, so a crash of
    // the machine shortly after does not lose the session's changes.
    if (m_journalWritten) compact();
}

QString FilePreferencesStore::defaultPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/quelta/preferences.dat");
}

void FilePreferencesStore::load() {
    QFile f(m_path);
    if (!f.open(QIODevice::ReadOnly)) return;
    QDataStream in(&f);
    setup(in);
    quint32 magic = 0, version = 0;
    quint64 generation = 0;
    in >> magic >> version;
    if (magic != kMagic || (version != kVersion && version != kVersionWithoutJournal)) return;
    if (version == kVersion) in >> generation;
    QVariantMap loaded;
    if (!BoundedReader(in).map(loaded)) return;
    m_values = loaded;
    m_baseBytes = f.size();
    if (version == kVersion) {
        m_generation = generation;
        m_needsCompaction = !replayJournal();
    }
    m_persisted = m_values;
}

// Applies the journal's records to the loaded base. False when the journal
// does not belong to the base or ends in a damaged record (what came before
// it is applied): the next flush then starts a new pair of files.
bool FilePreferencesStore::replayJournal() {
    QFile f(journalPath());
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QByteArray all = f.readAll();
    {
        QDataStream head(all);
        setup(head);
        quint32 magic = 0, version = 0;
        quint64 generation = 0;
        head >> magic >> version >> generation;
        if (head.status() != QDataStream::Ok || magic != kJournalMagic || version != kVersion ||
            generation != m_generation)
            return false;
    }
    qint64 pos = kJournalHeaderBytes;
    while (pos < all.size()) {
        if (all.size() - pos < kRecordHeaderBytes) return false;
        QDataStream head(all.mid(pos, kRecordHeaderBytes));
        setup(head);
        quint32 magic = 0, size = 0, crc = 0;
        head >> magic >> size >> crc;
        if (magic != kRecordMagic || size > all.size() - pos - kRecordHeaderBytes) return false;
        const QByteArray payload = all.mid(pos + kRecordHeaderBytes, size);
        if (crc32(payload) != crc) return false;
        QDataStream in(payload);
        setup(in);
        BoundedReader read(in);
        quint8 op = 0;
        QString key;
        in >> op;
        read.string(key);
        switch (static_cast<Op>(op)) {
        case Op::set: {
            QVariant v;
            if (!read.variant(v)) return false;
            m_values.insert(key, v);
            break;
        }
        case Op::remove:
            if (in.status() != QDataStream::Ok) return false;
            m_values.remove(key);
            break;
        case Op::listEdit: {
            qint32 dropped = 0;
            QStringList appended;
            in >> dropped;
            const QVariant current = m_values.value(key);
            if (!read.stringList(appended) || current.typeId() != QMetaType::QStringList || dropped < 0)
                return false;
            QStringList list = current.toStringList();
            if (dropped > list.size()) return false;
            list.remove(0, dropped);
            list.append(appended);
            m_values.insert(key, list);
            break;
        }
        default:
            return false;
        }
        pos += kRecordHeaderBytes + size;
    }
    m_journalBytes = all.size();
    return true;
}

std::optional<QVariant> FilePreferencesStore::value(const QString &key) const {
    auto it = m_values.constFind(key);
    if (it == m_values.constEnd()) return std::nullopt;
    return *it;
}

bool FilePreferencesStore::setValue(const QString &key, const QVariant &value) {
    m_values.insert(key, value);
    m_changed.insert(key);
    scheduleWrite();
    return true;
}

bool FilePreferencesStore::remove(const QString &key) {
    if (m_values.remove(key)) {
        m_changed.insert(key);
        scheduleWrite();
    }
    return true;
}

bool FilePreferencesStore::contains(const QString &key) const {
    return m_values.contains(key);
}

void FilePreferencesStore::scheduleWrite() {
    if (!m_writeTimer.isActive()) m_writeTimer.start();
}

// One record per key written since the last flush: its new value, its
// removal, or for a list only the entries it lost at the front and gained at
// the end.
QByteArray FilePreferencesStore::changedRecords() const {
    QByteArray records;
    for (const QString &key : m_changed) {
        const auto now = m_values.constFind(key);
        const auto before = m_persisted.constFind(key);
        QByteArray payload;
        QDataStream out(&payload, QIODevice::WriteOnly);
        setup(out);
        if (now == m_values.constEnd()) {
            if (before == m_persisted.constEnd()) continue;
            out << static_cast<quint8>(Op::remove) << key;
        } else if (before != m_persisted.constEnd() && before->typeId() == QMetaType::QStringList &&
                   now->typeId() == QMetaType::QStringList) {
            const QStringList oldList = before->toStringList();
            const QStringList newList = now->toStringList();
            const int dropped = droppedFront(oldList, newList);
            if (dropped >= 0) {
                const QStringList appended = newList.mid(oldList.size() - dropped);
                if (dropped == 0 && appended.isEmpty()) continue;
                out << static_cast<quint8>(Op::listEdit) << key << static_cast<qint32>(dropped) << appended;
            } else {
                out << static_cast<quint8>(Op::set) << key << *now;
            }
        } else {
            out << static_cast<quint8>(Op::set) << key << *now;
        }
        appendRecord(records, payload);
    }
    return records;
}

bool FilePreferencesStore::appendToJournal(const QByteArray &records) {
    if (!m_journal.isOpen() && !m_journal.open(QIODevice::WriteOnly | QIODevice::Append)) return false;
    const qint64 written = m_journal.write(records);
    if (written != records.size() || !m_journal.flush()) {
        // Never leave a partial record for later ones to follow.
        m_journal.resize(m_journalBytes);
        return false;
    }
    m_journalBytes += written;
    m_journalWritten = true;
    return true;
}

// Rewrites the base file with everything (synced to disk) under a new
// generation, then starts a new journal for it.
bool FilePreferencesStore::compact() {
    m_journal.close();
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    quint64 generation = QRandomGenerator::global()->generate64();
    if (generation == m_generation) ++generation;
    QSaveFile f(m_path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QDataStream out(&f);
    setup(out) << kMagic << kVersion << generation << m_values;
    if (out.status() != QDataStream::Ok || !f.commit()) return false;
    m_generation = generation;
    m_baseBytes = QFileInfo(m_path).size();
    m_persisted = m_values;
    m_changed.clear();

    // A crash before the new journal header is written leaves the old
    // journal, whose generation no longer matches: it is ignored.
    m_needsCompaction = true;
    if (!m_journal.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return true; // the base holds everything; the next flush tries again
    m_journal.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QByteArray header;
    QDataStream h(&header, QIODevice::WriteOnly);
    setup(h) << kJournalMagic << kVersion << m_generation;
    if (m_journal.write(header) == header.size() && m_journal.flush()) {
        m_journalBytes = header.size();
        m_needsCompaction = false;
        m_journalWritten = false;
    } else {
        m_journal.close();
    }
    return true;
}

bool FilePreferencesStore::flush() {
    if (m_changed.isEmpty()) return true;
    if (!m_needsCompaction) {
        const QByteArray records = changedRecords();
        const bool journalFull = m_journalBytes + records.size() > std::max(kMinCompactionBytes, m_baseBytes);
        if (!journalFull && (records.isEmpty() || appendToJournal(records))) {
            m_persisted = m_values;
            m_changed.clear();
            return true;
        }
    }
    return compact();
}

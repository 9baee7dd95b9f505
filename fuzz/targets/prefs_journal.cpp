// The preferences store's loader: the base file and the journal of changes
// beside it, as a damaged disk, a torn write or another program may leave
// them. The first byte picks what the input becomes:
//   0: the base file itself (no journal);
//   1: a sound base file and a journal whose header and records are the input;
//   2: a sound base file and a journal of sound records (magic, size and
//      checksum right) whose payloads are the input's pieces, so the record
//      decoding itself is reached.
// Whatever was loaded must survive a write and a reload unchanged.
#include "support/fuzz_target.h"

#include "core/file_preferences_store.h"

#include <QDataStream>
#include <QFile>

#include <array>

namespace {
// The store's file format (core/file_preferences_store.cpp).
constexpr quint32 kMagic = 0x51505246, kJournalMagic = 0x5150524a, kRecordMagic = 0x51505252, kVersion = 2;
constexpr quint64 kGeneration = 0x0123456789abcdefULL;

quint32 crc32(const QByteArray &data) {
    quint32 c = 0xFFFFFFFFu;
    for (char ch : data) {
        c ^= static_cast<quint8>(ch);
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return c ^ 0xFFFFFFFFu;
}

template <typename... T> QByteArray stream(const T &...values) {
    QByteArray out;
    QDataStream s(&out, QIODevice::WriteOnly);
    s.setVersion(QDataStream::Qt_6_4);
    (s << ... << values);
    return out;
}

void writeFile(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) std::abort();
}
} // namespace

QUELTA_FUZZ_TARGET(prefs_journal) {
    if (size == 0) return 0;
    const QString path = fuzz::scratchDir() + QStringLiteral("/preferences.dat");
    QFile::remove(path);
    QFile::remove(path + QStringLiteral(".journal"));
    const QByteArray in = fuzz::bytes(data + 1, size - 1);
    const QVariantMap base{{QStringLiteral("log"), QStringList{QStringLiteral("a"), QStringLiteral("b")}},
                           {QStringLiteral("flag"), true}};
    switch (data[0] % 3) {
    case 0:
        writeFile(path, in);
        break;
    case 1:
        writeFile(path, stream(kMagic, kVersion, kGeneration, base));
        writeFile(path + QStringLiteral(".journal"), stream(kJournalMagic, kVersion, kGeneration) + in);
        break;
    default: {
        writeFile(path, stream(kMagic, kVersion, kGeneration, base));
        QByteArray journal = stream(kJournalMagic, kVersion, kGeneration);
        // Pieces: one length byte, then that many payload bytes.
        for (qsizetype at = 0; at < in.size();) {
            const QByteArray payload = in.mid(at + 1, static_cast<quint8>(in[at]));
            at += 1 + payload.size();
            journal += stream(kRecordMagic, static_cast<quint32>(payload.size()), crc32(payload));
            journal += payload;
        }
        writeFile(path + QStringLiteral(".journal"), journal);
    }
    }

    const QStringList keys{QStringLiteral("log"), QStringLiteral("flag"), QStringLiteral("k"), QString()};
    QList<std::optional<QVariant>> loaded;
    {
        FilePreferencesStore store(path);
        for (const QString &k : keys)
            loaded.append(store.value(k));
        (void)store.getStringList(QStringLiteral("log"));
        store.setValue(QStringLiteral("written"), 1);
        QUELTA_FUZZ_CHECK(store.flush(), QString());
    }
    FilePreferencesStore again(path);
    // Compared in their stored form: a NaN is not equal to itself.
    const auto form = [](const std::optional<QVariant> &v) { return v ? stream(*v) : QByteArray("absent"); };
    for (qsizetype i = 0; i < keys.size(); ++i)
        QUELTA_FUZZ_CHECK(form(again.value(keys[i])) == form(loaded[i]), keys[i]);
    QUELTA_FUZZ_CHECK(again.value(QStringLiteral("written")) == QVariant(1), QString());
    return 0;
}

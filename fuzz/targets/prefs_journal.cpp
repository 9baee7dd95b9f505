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
#include "support/prefs_file_format.h"

#include <QFile>

namespace {
using prefs_file::crc32, prefs_file::stream, prefs_file::kMagic, prefs_file::kJournalMagic,
    prefs_file::kRecordMagic, prefs_file::kVersion;
constexpr quint64 kGeneration = 0x0123456789abcdefULL;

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

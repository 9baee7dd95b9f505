#pragma once
// The preferences store's file format as a damaged or hand-made file needs
// it (core/file_preferences_store.cpp): the tests and the fuzz target write
// such files byte by byte.

#include <QByteArray>
#include <QDataStream>

namespace prefs_file {

constexpr quint32 kMagic = 0x51505246, kJournalMagic = 0x5150524a, kRecordMagic = 0x51505252, kVersion = 2;

// The journal records' checksum (CRC-32, the zlib polynomial).
inline quint32 crc32(const QByteArray &data) {
    quint32 c = 0xFFFFFFFFu;
    for (char ch : data) {
        c ^= static_cast<quint8>(ch);
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return c ^ 0xFFFFFFFFu;
}

// The values one after the other, as the store streams them.
template <typename... T> QByteArray stream(const T &...values) {
    QByteArray out;
    QDataStream s(&out, QIODevice::WriteOnly);
    s.setVersion(QDataStream::Qt_6_4);
    (s << ... << values);
    return out;
}

} // namespace prefs_file

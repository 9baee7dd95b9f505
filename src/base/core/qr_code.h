#pragma once

#include <QByteArray>
#include <QVector>

#include <optional>

// A QR code as a square of dark and light modules, made by libqrencode from
// raw bytes (8-bit mode: a UTF-8 text arrives byte for byte). Painting it is
// the caller's business; the quiet zone around it is not included.
class QrCode {
public:
    // Medium error correction, which phone cameras read off a screen at an
    // angle; a text too long for it gets the lowest level. None when even
    // that cannot hold it (about 2.9 kB) or the text is empty.
    static std::optional<QrCode> encode(const QByteArray &data);

    int size() const { return m_size; }
    bool dark(int x, int y) const { return m_modules.at(y * m_size + x); }

private:
    int m_size = 0;
    QVector<bool> m_modules;
};

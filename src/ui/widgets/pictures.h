#pragma once

#include <QImage>
#include <QPixmap>
#include <QString>

// The packaged pictures (PNG files among the resources), read as PNG. A
// reader left to guess the format asks every image plug-in first, which
// loads all of them and their libraries (GIF, ICO, JPEG, SVG); and a QPixmap
// loaded by file name stays in Qt's pixmap cache after the widget that
// showed it is gone. Null when the file is missing or damaged.
namespace Pictures {
QImage readPng(const QString &path);
QPixmap png(const QString &path);

// A picture decoded on another thread ahead of its first read (the first
// frame's, beside the application's own start). `expect` notes that `path`
// is on its way; `decodeExpected` (any thread) decodes it and hands it over.
// The next readPng() of `path` waits for it if need be and takes it: it is
// handed out once and not kept. `forgetExpected` drops what nobody took.
void expect(const QString &path);
void decodeExpected(const QString &path);
void forgetExpected();
} // namespace Pictures

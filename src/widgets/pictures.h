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
} // namespace Pictures

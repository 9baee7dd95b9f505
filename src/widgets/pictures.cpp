/*
 * Decodes with the format fixed to PNG, so a file of another format gives a null image.
 */
#include "widgets/pictures.h"

#include <QImageReader>

namespace Pictures {

QImage readPng(const QString &path) {
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

QPixmap png(const QString &path) {
    return QPixmap::fromImage(readPng(path));
}

} // namespace Pictures

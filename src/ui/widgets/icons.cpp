/*
 * Draws icon-font glyphs into pixmaps. The font is registered with the application once, on the
 * first call of family(), and the family name is kept for the rest of the process. pixmap() paints
 * one code point as text in that font, and icon() and label() build on it.
 */
#include "widgets/icons.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QResource>

namespace Icons {

QString family() {
    static const QString fam = [] {
        // Registered from the packaged bytes where they lie: registered by
        // its resource path, the font database and FreeType would each read
        // the file into a copy of their own.
        const QResource font(QStringLiteral(":/assets/icons/materialdesignicons-webfont.ttf"));
        // fromRawData() does not copy, so the array is only a view of the resource's own bytes,
        // which must stay in place as long as the font is used. A compressed resource has to be
        // unpacked into an array of its own.
        const QByteArray data =
            font.compressionAlgorithm() == QResource::NoCompression
                ? QByteArray::fromRawData(reinterpret_cast<const char *>(font.data()), font.size())
                : font.uncompressedData();
        const int id = QFontDatabase::addApplicationFontFromData(data);
        const QStringList fams = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList{};
        return fams.isEmpty() ? QString() : fams.first();
    }();
    return fam;
}

QPixmap pixmap(Icon icon, const QColor &colour, int px, qreal dpr) {
    if (dpr <= 0) dpr = qApp ? qApp->devicePixelRatio() : 1.0;
    // At 24 px and a ratio of 2 the pixmap is 48 device pixels wide, while the painting below
    // still works in coordinates from 0 to 24.
    QPixmap pm(QSize(px, px) * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::TextAntialiasing);
    QFont f(family());
    f.setPixelSize(px);
    p.setFont(f);
    p.setPen(colour);
    const char32_t cp = static_cast<char32_t>(icon);
    p.drawText(QRect(0, 0, px, px), Qt::AlignCenter, QString::fromUcs4(&cp, 1));
    return pm;
}

QIcon icon(Icon i, const QColor &colour, int px) {
    QIcon ic;
    ic.addPixmap(pixmap(i, colour, px), QIcon::Normal);
    QColor disabled = colour;
    disabled.setAlphaF(0.4);
    ic.addPixmap(pixmap(i, disabled, px), QIcon::Disabled);
    return ic;
}

QLabel *label(Icon i, const QColor &colour, int px, QWidget *parent) {
    auto *l = new QLabel(parent);
    l->setPixmap(pixmap(i, colour, px));
    l->setFixedSize(px, px);
    l->setAlignment(Qt::AlignCenter);
    return l;
}

} // namespace Icons

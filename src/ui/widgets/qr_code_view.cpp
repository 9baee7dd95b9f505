/*
 * Draws a QR matrix either into the widget or into an off-screen image. Both ways share
 * paintModules(), which draws only the dark modules, so each caller must fill the area white
 * first.
 */
#include "widgets/qr_code_view.h"

#include <QPainter>

namespace {
constexpr int kQuietZone = 4;

// `origin` is the outer corner of the quiet zone, not of the first module.
void paintModules(QPainter &p, const QrCode &code, QPoint origin, int module) {
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    for (int y = 0; y < code.size(); ++y)
        for (int x = 0; x < code.size(); ++x)
            if (code.dark(x, y))
                p.drawRect(origin.x() + (x + kQuietZone) * module, origin.y() + (y + kQuietZone) * module,
                           module, module);
}
} // namespace

QrCodeView::QrCodeView(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("qrCodeView"));
    setMinimumSize(180, 180);
}

void QrCodeView::setCode(std::optional<QrCode> code) {
    m_code = std::move(code);
    update();
}

QImage QrCodeView::render(const QrCode &code, int module) {
    // A 21-module code at 4 pixels per module gives (21 + 8) * 4 = 116 pixels a side.
    const int side = (code.size() + 2 * kQuietZone) * module;
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    paintModules(p, code, {0, 0}, module);
    return image;
}

void QrCodeView::paintEvent(QPaintEvent *) {
    if (!m_code) return;
    const int modules = m_code->size() + 2 * kQuietZone;
    const int side = std::min(width(), height());
    // Rounds down to whole pixels: 280 pixels over 29 modules gives 9 each, 261 drawn, and an
    // origin at 9.
    const int module = std::max(1, side / modules);
    const int drawn = modules * module;
    const QPoint origin((width() - drawn) / 2, (height() - drawn) / 2);
    QPainter p(this);
    p.fillRect(QRect(origin, QSize(drawn, drawn)), Qt::white);
    paintModules(p, *m_code, origin, module);
}

/*
 * Gives the Veldra screens their card frame, flag pictures and a style setter that skips needless
 * work; nothing is kept between calls.
 */
#include "dashboard/veldra_ui.h"

#include "utils/theme.h"
#include "widgets/pictures.h"

#include <QPainter>

void VeldraUi::setSheet(QWidget *w, const QString &sheet) {
    if (w->styleSheet() != sheet) w->setStyleSheet(sheet);
}

QFrame *VeldraUi::card(QWidget *parent) {
    auto *f = new QFrame(parent);
    styleCard(f);
    return f;
}

// Takes over the object name, which the sheet selects by: a frame renamed afterwards loses the
// card look.
void VeldraUi::styleCard(QFrame *frame) {
    frame->setObjectName(QStringLiteral("veldraCard"));
    frame->setStyleSheet(
        QStringLiteral("#veldraCard { background: white; border: 1px solid %1; border-radius: 14px; }")
            .arg(Theme::css(Theme::borderGrey)));
}

QPixmap VeldraUi::flag(const QString &code, int height) {
    // Flags are 16:11, rounded down: a height of 16 gives 256 / 11 = 23 px. The grey box uses the
    // same size, so a missing flag does not shift the layout.
    const int width = height * 16 / 11;
    // The packaged files are named by the lower-case code.
    const QString path = QStringLiteral(":/assets/flags/%1.png").arg(code.toUpper().toLower());
    if (!code.isEmpty()) {
        const QPixmap p = Pictures::png(path); // null when there is no such flag
        if (!p.isNull()) return p.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    QPixmap box(width, height);
    box.fill(QColor(0xD1, 0xD5, 0xDB));
    return box;
}

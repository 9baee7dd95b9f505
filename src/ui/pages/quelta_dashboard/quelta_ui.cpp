/*
 * Builds the glyph tiles and pills used in the cards of the Quelta screens. A pill takes two
 * steps: pill() makes a label that keeps to the size of its text, and stylePill() gives it its
 * colours, and can be called again when the state it shows changes.
 */
#include "pages/quelta_dashboard/quelta_ui.h"

#include "utils/theme.h"

#include <QFrame>
#include <QLabel>

namespace QueltaUi {

QLabel *iconTile(Icon icon, QWidget *parent) {
    auto *tile = Icons::label(icon, Theme::brand, 26, parent);
    tile->setFixedSize(44, 44);
    tile->setAlignment(Qt::AlignCenter);
    tile->setStyleSheet(QStringLiteral("background: %1; border-radius: 12px;")
                            .arg(Theme::css(Theme::withAlpha(Theme::brand, 0.12))));
    return tile;
}

QLabel *pill(QWidget *parent) {
    auto *l = new QLabel(parent);
    l->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return l;
}

// Filled puts white text on the solid colour; otherwise the text takes the colour, over a 12 %
// tint of it.
void stylePill(QLabel *pill, const QColor &colour, bool filled) {
    VeldraUi::setSheet(pill,
                       QStringLiteral("QLabel { background: %1; color: %2; border-radius: 9px; padding: 2px "
                                      "10px; font-weight: 600; }")
                           .arg(Theme::css(filled ? colour : Theme::withAlpha(colour, 0.12)),
                                Theme::css(filled ? QColor(Qt::white) : colour)));
}

} // namespace QueltaUi

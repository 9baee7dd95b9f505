/*
 * Makes small rounded labels in two steps: pill() creates one that layouts keep at its size hint,
 * and stylePill() sets its colours.
 */
#include "pages/quelta/quelta_ui.h"

#include "utils/theme.h"

#include <QLabel>

namespace QueltaUi {

QLabel *pill(QWidget *parent) {
    auto *l = new QLabel(parent);
    l->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return l;
}

void stylePill(QLabel *pill, const QColor &colour, bool filled) {
    // Filled gives white text on the solid colour; otherwise the text has the colour, on a faint
    // tint of it.
    VeldraUi::setSheet(pill,
                       QStringLiteral("QLabel { background: %1; color: %2; border-radius: 9px; padding: 2px "
                                      "10px; font-weight: 600; }")
                           .arg(Theme::css(filled ? colour : Theme::withAlpha(colour, 0.12)),
                                Theme::css(filled ? QColor(Qt::white) : colour)));
}

} // namespace QueltaUi

#pragma once

#include <QColor>
#include <QString>

#include <optional>

class QAbstractButton;

// The look of one button, turned into a style sheet by `apply`. Keyboard focus
// is the only state that changes the look beyond the toolkit default: while
// focused, `focusOverlay` is laid over the background and `focusBorder` is
// drawn inside the edge (the two extensions below set them).
struct ButtonStyle {
    QColor background = Qt::transparent;
    QColor foreground{0x19, 0x1C, 0x1D};
    QColor border = Qt::transparent; // transparent = no visible border
    qreal borderWidth = 0;
    int radius = 10;
    int minHeight = 0;
    int paddingH = 14;
    qreal disabledOpacity = 0.5; // of the background while disabled
    std::optional<QColor> focusOverlay;
    std::optional<QColor> focusBorder;
    qreal focusBorderWidth = 0;

    // Brand-coloured filled button with white text.
    static ButtonStyle filled(const QColor &background);
    // Outlined button.
    static ButtonStyle outlined(const QColor &colour, qreal width = 1.2);

    QString styleSheet() const;
    void apply(QAbstractButton *button) const;
};

// A copy of `style` whose focused overlay is white at 25 % and whose focused
// border is white, 2.5 px, inside the edge (filled buttons).
ButtonStyle withFilledFocusRing(ButtonStyle style);
// A copy of `style` whose focused overlay is 0x440EA2BD and whose focused
// border is 0xFF0EA2BD, 2 px, inside the edge (text and outlined buttons).
ButtonStyle withOutlineFocusRing(ButtonStyle style);

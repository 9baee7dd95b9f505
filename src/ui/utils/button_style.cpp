/*
 * Builds button looks and turns each into a Qt style sheet for one widget. A look starts from
 * `filled` or `outlined`, may pass through one of the focus-ring functions, and takes effect when
 * `apply` sets the generated sheet on the button. A style is a plain value, so changing it later
 * leaves buttons already styled as they were until `apply` is called again.
 */
#include "utils/button_style.h"

#include "utils/theme.h"

#include <QAbstractButton>
#include <cmath>

ButtonStyle ButtonStyle::filled(const QColor &background) {
    ButtonStyle s;
    s.background = background;
    s.foreground = Qt::white;
    return s;
}

ButtonStyle ButtonStyle::outlined(const QColor &colour, qreal width) {
    ButtonStyle s;
    s.background = Qt::white;
    s.foreground = colour;
    s.border = colour;
    s.borderWidth = width;
    return s;
}

QString ButtonStyle::styleSheet() const {
    // Style sheets cannot lay a translucent overlay over a background, so the
    // focused background is the composed colour. The focus border replaces
    // the normal one with the same outer size, so nothing moves on focus.
    const int normalBorder = static_cast<int>(std::ceil(borderWidth));
    const int focusWidth = static_cast<int>(std::ceil(focusBorderWidth));
    // Both states reserve the wider border. A 1.2 px outline rounds up to 2, which equals a 2 px
    // focus ring. A filled button with the 2.5 px ring has 0 against 3, so it carries a 3 px
    // transparent edge until it is focused.
    const int edge = std::max(normalBorder, focusWidth);
    // Qt::transparent has black colour channels, so a fully transparent background is blended as
    // white; otherwise the focus overlay would come out dark.
    const QColor base = background.alpha() == 0 ? QColor(Qt::white) : background;
    const QColor focusedBg = focusOverlay ? Theme::blend(base, *focusOverlay) : background;
    QColor disabledBg = background;
    if (background.alpha() > 0) disabledBg.setAlphaF(background.alphaF() * disabledOpacity);
    QColor disabledFg = foreground;
    // Without a background to fade, the text alone has to show the disabled state, so it fades
    // further.
    disabledFg.setAlphaF(background.alpha() > 0 ? 0.85 : 0.45);

    const QString normalBorderColor = normalBorder > 0 ? Theme::css(border) : QStringLiteral("transparent");
    QString s = QStringLiteral("QAbstractButton { background: %1; color: %2; border: %3px solid %4; "
                               "border-radius: %5px; padding: 0px %6px; }\n")
                    .arg(Theme::css(background), Theme::css(foreground))
                    .arg(edge)
                    .arg(normalBorderColor)
                    .arg(radius)
                    .arg(paddingH);
    if (normalBorder == 0 && edge > 0)
        s += QStringLiteral("QAbstractButton { border-color: transparent; }\n");
    else if (normalBorder < edge)
        s += QStringLiteral("QAbstractButton { border-color: %1; }\n").arg(Theme::css(border));
    if (focusOverlay || focusBorder) {
        s += QStringLiteral("QAbstractButton:focus { background: %1; border: %2px solid %3; }\n")
                 .arg(Theme::css(focusedBg))
                 .arg(edge)
                 .arg(focusBorder ? Theme::css(*focusBorder) : normalBorderColor);
    }
    s += QStringLiteral("QAbstractButton:disabled { background: %1; color: %2; }\n")
             .arg(Theme::css(disabledBg), Theme::css(disabledFg));
    return s;
}

// With no `minHeight` in the style, a taller minimum already set on the button is kept: 48 stays
// 48, while 0 becomes 34.
void ButtonStyle::apply(QAbstractButton *button) const {
    button->setStyleSheet(styleSheet());
    button->setFocusPolicy(Qt::StrongFocus);
    // The height is the widget's own (a min-height in the sheet would
    // override sizes set on the widget when it is polished).
    if (minHeight > 0)
        button->setMinimumHeight(minHeight);
    else
        button->setMinimumHeight(std::max(button->minimumHeight(), 34));
}

ButtonStyle withFilledFocusRing(ButtonStyle style) {
    style.focusOverlay = QColor(255, 255, 255, 64); // white at 25 %
    style.focusBorder = QColor(Qt::white);
    style.focusBorderWidth = 2.5;
    return style;
}

ButtonStyle withOutlineFocusRing(ButtonStyle style) {
    style.focusOverlay = QColor(0x0E, 0xA2, 0xBD, 0x44);
    style.focusBorder = QColor(0x0E, 0xA2, 0xBD);
    style.focusBorderWidth = 2;
    return style;
}

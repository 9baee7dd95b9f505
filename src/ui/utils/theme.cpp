/*
 * Sets the program-wide look and offers the small colour, font and painting helpers that widgets
 * use to match it. `apply` sets up the application object: style, palette, font and then the
 * shared style sheet, whose colours are written by `css`. The remaining helpers keep no state and
 * work on the colour or widget they are given.
 */
#include "utils/theme.h"

#include "utils/accessible_names.h"
#include "utils/button_style.h"

#include <QApplication>
#include <QFont>
#include <QPainter>
#include <QPalette>
#include <QStyleFactory>
#include <QWidget>

namespace Theme {

// The hex form has no alpha, so it serves opaque colours only: the brand colour gives "#0ea2bd".
// Other colours carry alpha as an integer from 0 to 255, so alpha 0x44 is written as 68.
QString css(const QColor &c) {
    if (c.alpha() == 255) return c.name(QColor::HexRgb);
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

// Replaces the colour's alpha rather than scaling it, so a half-transparent colour given 0.15 ends
// at 0.15.
QColor withAlpha(const QColor &c, qreal alpha) {
    QColor r = c;
    r.setAlphaF(alpha);
    return r;
}

// Mixes each channel by the overlay's alpha and returns an opaque colour; the alpha of `base` is
// not used. White at 64/255 over the brand colour (14, 162, 189) gives red 14 * 0.749 + 255 *
// 0.251, about 74, and the whole result is about (74, 185, 206).
QColor blend(const QColor &base, const QColor &top) {
    const qreal a = top.alphaF();
    return QColor::fromRgbF(base.redF() * (1 - a) + top.redF() * a,
                            base.greenF() * (1 - a) + top.greenF() * a,
                            base.blueF() * (1 - a) + top.blueF() * a, 1.0);
}

void apply(QApplication &app) {
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // A light scheme derived from the seed: surfaces stay near-white, the
    // seed tints highlights and links.
    QPalette p;
    p.setColor(QPalette::Window, QColor(0xFA, 0xFC, 0xFD));
    p.setColor(QPalette::WindowText, QColor(0x19, 0x1C, 0x1D));
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::AlternateBase, QColor(0xEE, 0xF6, 0xF8));
    p.setColor(QPalette::Text, QColor(0x19, 0x1C, 0x1D));
    p.setColor(QPalette::Button, QColor(0xF4, 0xF8, 0xF9));
    p.setColor(QPalette::ButtonText, QColor(0x19, 0x1C, 0x1D));
    p.setColor(QPalette::Highlight, brand);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(0x00, 0x68, 0x7A));
    p.setColor(QPalette::PlaceholderText, QColor(0x8A, 0x93, 0x96));
    p.setColor(QPalette::ToolTipBase, QColor(0x2E, 0x31, 0x32));
    p.setColor(QPalette::ToolTipText, Qt::white);
    app.setPalette(p);
    // Starting from the application's current font keeps its family and changes only the size.
    QFont f = app.font();
    f.setPointSizeF(10);
    app.setFont(f);
    app.setStyleSheet(applicationStyleSheet());
    AccessibleNames::install(app);
}

// A focus border that grows takes its extra pixel from the padding, so the contents stay put: a
// line edit has 1 + 7 px above its text normally and 2 + 6 px when focused. Change border and
// padding together. The `kind` selectors match a dynamic property, which should be set before the
// widget is polished, since Qt does not restyle a widget when such a property changes. For icon
// buttons the hover rule follows the focus rule with equal weight, so it wins when both apply.
QString applicationStyleSheet() {
    // Text buttons and icon buttons get their focus looks here; filled
    // buttons take theirs from ButtonStyle (each has its own colours).
    return QStringLiteral(
               "QToolTip { color: white; background: #2e3132; border: none; padding: 4px 6px; }\n"
               "QPushButton[kind=\"text\"] { background: transparent; border: 2px solid transparent; "
               "border-radius: 8px; color: %1; padding: 4px 8px; }\n"
               "QPushButton[kind=\"text\"]:focus { background: %2; border: 2px solid %1; }\n"
               "QPushButton[kind=\"text\"]:disabled { color: #9ca3af; }\n"
               "QToolButton[kind=\"icon\"] { background: transparent; border: none; border-radius: 18px; "
               "padding: 6px; }\n"
               "QToolButton[kind=\"icon\"]:focus { background: %3; }\n"
               "QToolButton[kind=\"icon\"]:hover { background: rgba(14,162,189,0.10); }\n"
               "QLineEdit { border: 1px solid #d1d5db; border-radius: 8px; padding: 7px 8px; background: "
               "white; "
               "selection-background-color: %1; }\n"
               "QLineEdit:focus { border: 2px solid %1; padding: 6px 7px; }\n"
               "QLineEdit:read-only { background: #f3f4f6; }\n"
               "QPlainTextEdit, QTextEdit { border: 1px solid #d1d5db; border-radius: 8px; padding: 4px; "
               "background: white; selection-background-color: %1; }\n"
               "QPlainTextEdit:focus, QTextEdit:focus { border: 2px solid %1; padding: 3px; }\n"
               "QComboBox { border: 1px solid #d1d5db; border-radius: 8px; padding: 6px 10px; background: "
               "white; "
               "combobox-popup: 0; }\n"
               "QComboBox QAbstractItemView { border: 1px solid #d1d5db; background: white; outline: none; "
               "padding: 4px; selection-background-color: %3; selection-color: #111827; }\n"
               "QComboBox QAbstractItemView::item { min-height: 26px; padding: 0 6px; border-radius: 4px; }\n"
               "QComboBox:focus { border: 2px solid %1; padding: 5px 9px; }\n"
               "QComboBox::drop-down { border: none; width: 28px; }\n"
               "QComboBox::down-arrow { image: url(:/assets/icons/chevron-down.svg); width: 16px; height: "
               "16px; }\n"
               "QScrollArea { background: transparent; border: none; }\n"
               "QScrollArea > QWidget > QWidget { background: transparent; }\n")
        .arg(css(brand), css(QColor(0x0E, 0xA2, 0xBD, 0x44)), css(QColor(0x0E, 0xA2, 0xBD, 0x66)));
}

void setPointSize(QWidget *w, qreal pt, bool bold, int weight) {
    QFont f = w->font();
    f.setPointSizeF(pt);
    // A weight of 0 or more takes precedence and `bold` is then ignored; the default of -1 leaves
    // the choice to `bold`.
    if (weight >= 0)
        f.setWeight(static_cast<QFont::Weight>(weight));
    else
        f.setBold(bold);
    w->setFont(f);
}

void paintCard(QWidget *card) {
    QPainter p(card);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(borderGrey, 1));
    p.setBrush(Qt::white);
    // A 1 px pen is centred on its path, so the half-pixel inset keeps the whole line inside the
    // widget. On a 200 px wide card the path runs from 0.5 to 199.5 and the line covers the
    // outermost pixel on each side.
    p.drawRoundedRect(QRectF(card->rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
}

} // namespace Theme

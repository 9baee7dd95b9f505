#pragma once

#include <QColor>
#include <QString>

class QApplication;
class QWidget;

// The look of the whole program: a light scheme around the brand colour
// 0xFF0EA2BD, with the few fixed colours the screens share.
namespace Theme {
inline const QColor brand{0x0E, 0xA2, 0xBD};      // 0xFF0EA2BD
inline const QColor brandTrack{0xD7, 0xEF, 0xF4}; // loader track
inline const QColor ink{0x0B, 0x23, 0x38};        // brand word
inline const QColor pageGrey{0xF3, 0xF4, 0xF6};   // login and gate pages
inline const QColor danger{0xB4, 0x23, 0x18};     // 0xFFB42318
inline const QColor textGrey{0x6B, 0x72, 0x80};
inline const QColor borderGrey{0xE5, 0xE7, 0xEB};
inline const QColor tileGrey{0xF9, 0xFA, 0xFB};

// "#rrggbb" or "rgba(r,g,b,a)" for style sheets.
QString css(const QColor &c);
// `c` at `alpha` (0..1) opacity.
QColor withAlpha(const QColor &c, qreal alpha);
// `top` (with its alpha) composed over the opaque `base`.
QColor blend(const QColor &base, const QColor &top);

// Palette, style and the application-wide style sheet (the button themes:
// keyboard focus is the only state that changes their look).
void apply(QApplication &app);
QString applicationStyleSheet();

// Typical text styles.
void setPointSize(QWidget *w, qreal pt, bool bold = false, int weight = -1);
// The settings cards' look (white, grey border, 14 px corners), for a card
// that paints itself: call from its paintEvent.
void paintCard(QWidget *card);
} // namespace Theme

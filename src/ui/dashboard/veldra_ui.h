#pragma once

#include "widgets/icons.h"

#include <QColor>
#include <QFrame>
#include <QPixmap>
#include <QString>

class QLabel;

// Small shared pieces of the Veldra screens: the glyphs they use, the card
// frame and the country flags.
namespace VeldraUi {
inline constexpr Icon home = static_cast<Icon>(0xF2DC);
inline constexpr Icon person = static_cast<Icon>(0xF004);
inline constexpr Icon settings = static_cast<Icon>(0xF493);
inline constexpr Icon shield = static_cast<Icon>(0xF498);
inline constexpr Icon shieldOutline = static_cast<Icon>(0xF499);
inline constexpr Icon alertCircle = static_cast<Icon>(0xF028);
inline constexpr Icon globe = static_cast<Icon>(0xF1E7);
inline constexpr Icon server = static_cast<Icon>(0xF48B);
inline constexpr Icon speed = static_cast<Icon>(0xF4C5);
inline constexpr Icon swapVertical = static_cast<Icon>(0xF4E2);
inline constexpr Icon reload = static_cast<Icon>(0xF453);
inline constexpr Icon arrowRight = static_cast<Icon>(0xF054);
inline constexpr Icon renew = static_cast<Icon>(0xF06A);
inline constexpr Icon rocket = static_cast<Icon>(0xF463);
inline constexpr Icon chart = static_cast<Icon>(0xF12A);
inline constexpr Icon chat = static_cast<Icon>(0xF369);
inline constexpr Icon copy = static_cast<Icon>(0xF18F);
inline constexpr Icon send = static_cast<Icon>(0xF48A);
inline constexpr Icon chevronUp = static_cast<Icon>(0xF143);
inline constexpr Icon chevronDown = static_cast<Icon>(0xF140);
inline constexpr Icon lifebuoy = static_cast<Icon>(0xF2CE);
inline constexpr Icon tag = static_cast<Icon>(0xF2FD);

inline const QColor green{0x16, 0xA3, 0x4A};
inline const QColor red{0xDC, 0x26, 0x26};
inline const QColor warning{0xF5, 0x9E, 0x0B};
inline const QColor sidebar{0x11, 0x1C, 0x2B};

// Sets `sheet` only when it differs: re-polishing a widget is the costly part
// of a redraw, and the statistics redraw the screen every 2 s.
void setSheet(QWidget *w, const QString &sheet);

// A white rounded card with a light border: the look of every dashboard card.
QFrame *card(QWidget *parent = nullptr);
// Gives `frame` the card look (for a card class of its own).
void styleCard(QFrame *frame);
// The flag of a two-letter country code, `height` px high; a plain grey box
// when the code is empty or has no flag.
QPixmap flag(const QString &code, int height = 16);
} // namespace VeldraUi

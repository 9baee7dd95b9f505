#pragma once

#include "dashboard/veldra_ui.h"
#include "widgets/icons.h"

#include <QColor>
#include <QString>

class QFrame;
class QLabel;
class QWidget;

// The Quelta screens share the Veldra dashboard's look (cards, colours,
// glyphs: VeldraUi); these are the few extra glyphs and the pills they use.
namespace QueltaUi {
inline constexpr Icon accountPlus = static_cast<Icon>(0xF014);
inline constexpr Icon pencil = static_cast<Icon>(0xF3EB);
inline constexpr Icon trash = static_cast<Icon>(0xF1C0);
inline constexpr Icon play = static_cast<Icon>(0xF40A);
inline constexpr Icon stop = static_cast<Icon>(0xF4DB);
inline constexpr Icon people = static_cast<Icon>(0xF00E);
inline constexpr Icon adminKey = static_cast<Icon>(0xF00B);
inline constexpr Icon lan = static_cast<Icon>(0xF317);
inline constexpr Icon tune = static_cast<Icon>(0xF62E);
inline constexpr Icon chip = static_cast<Icon>(0xF61A);
inline constexpr Icon timer = static_cast<Icon>(0xF51B);
inline constexpr Icon memory = static_cast<Icon>(0xF35B);
inline constexpr Icon thermometer = static_cast<Icon>(0xF50F);
inline constexpr Icon accountCircle = static_cast<Icon>(0xF009);
inline constexpr Icon arrowDown = static_cast<Icon>(0xF045);
inline constexpr Icon arrowUp = static_cast<Icon>(0xF05D);

inline const QColor grey{0x6B, 0x72, 0x80};
inline const QColor purple{0x7C, 0x3A, 0xED};
inline const QColor blue{0x25, 0x63, 0xEB};
inline const QColor amber{0xD9, 0x77, 0x06};

// The glyph of a card's header: `icon` in teal on a pale teal 44 px tile.
QLabel *iconTile(Icon icon, QWidget *parent);

// A small rounded pill: `colour` text on a pale fill of the same colour.
QLabel *pill(QWidget *parent = nullptr);
void stylePill(QLabel *pill, const QColor &colour, bool filled = false);
} // namespace QueltaUi

#pragma once

#include "widgets/icons.h"

#include <QColor>
#include <QString>

class QFrame;
class QWidget;

// Glyphs and colours of the invited dashboard that the shared sets lack.
namespace InvitedUi {
inline constexpr Icon key = static_cast<Icon>(0xF306);
inline constexpr Icon play = static_cast<Icon>(0xF40A);
inline constexpr Icon stop = static_cast<Icon>(0xF4DB);
inline constexpr Icon alert = static_cast<Icon>(0xF026);
inline constexpr Icon download = static_cast<Icon>(0xF1DA);
inline constexpr Icon upload = static_cast<Icon>(0xF552);
inline constexpr Icon lan = static_cast<Icon>(0xF317);
// The badge of the plan in the top bar.
inline const QColor badge{0x7C, 0x3A, 0xED};

// The card at the top of a section: a large icon, a title and a subtitle (by key).
QFrame *headerCard(QWidget *parent, Icon icon, const QString &titleKey, const QString &subtitleKey);
} // namespace InvitedUi

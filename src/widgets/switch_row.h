#pragma once

#include "widgets/icons.h"

#include <QString>

class QFrame;
class QWidget;
class ToggleSwitch;

// A settings line: an icon, a title and a subtitle (both by key), and the
// switch at the end; `extra` (a spinner, say) lies over the switch.
QWidget *makeSwitchRow(QWidget *parent, Icon icon, const QString &titleKey, const QString &subtitleKey,
                       ToggleSwitch *sw, QWidget *extra = nullptr);

// A one-pixel line between rows of a card.
QFrame *makeDivider(QWidget *parent);

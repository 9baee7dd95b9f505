#pragma once

#include "widgets/icons.h"

#include <QString>

class QFrame;
class QHBoxLayout;
class QWidget;
class ToggleSwitch;

// Rows of the settings sections, shared by every plan's settings.
namespace SettingsRows {
// Lays out `row` as icon, title and subtitle (by translation key); the caller
// adds what stands at the end of the returned layout.
QHBoxLayout *textRow(QWidget *row, Icon icon, const QString &titleKey, const QString &subtitleKey);
// Icon, title and subtitle (by translation key), and `sw` at the end; `extra`
// (a spinner, say) is stacked over the switch.
QWidget *switchRow(QWidget *parent, Icon icon, const QString &titleKey, const QString &subtitleKey,
                   ToggleSwitch *sw, QWidget *extra = nullptr);
// The same, laid out in `row` itself (a row that is a widget of its own).
void fillSwitchRow(QWidget *row, Icon icon, const QString &titleKey, const QString &subtitleKey,
                   ToggleSwitch *sw, QWidget *extra = nullptr);
// A 1 px line between rows.
QFrame *divider(QWidget *parent);
} // namespace SettingsRows

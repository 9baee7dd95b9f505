#pragma once

class QWidget;
class ToggleSwitch;

// The parts the plans' settings sections share, beside the start-with-the-
// system row (AutoStartRow).
namespace SettingsSectionParts {

// What a section shows while its values load: the loader alone, in a box
// 60 % of a height: the window's when `windowHeight` and the section already
// sits in a window of its own, else the primary screen's available height.
QWidget *loaderBox(QWidget *section, bool windowHeight);

// The "reconnect to the last country" row around the section's switch.
QWidget *autoReconnectRow(QWidget *card, ToggleSwitch *toggle);

// The toast that confirms a saved change of that row.
void autoReconnectSaved(QWidget *section, bool on);

} // namespace SettingsSectionParts

#pragma once

class QWidget;

// In forms the Up and Down arrow keys move the keyboard focus to the control
// above or below, instead of moving the caret. Installed on each field.
namespace ArrowFocus {
void install(QWidget *field);
}

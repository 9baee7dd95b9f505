#pragma once

class QApplication;

// Names for a screen reader that the screens would otherwise repeat by hand.
//  - A button that shows only a glyph carries a tooltip in the user's
//    language; the same text becomes its accessible name, and follows every
//    change of the tooltip (a play button that turns into a stop button, a
//    language change). A name given on purpose (setAccessibleName) stays.
//  - A field that a label names (QLabel::setBuddy) is announced by the
//    label's text: Qt reads the buddy itself.
//  - Enter presses the focused button (utils/keyboard_activation.h).
namespace AccessibleNames {
// Once, for the whole application (Theme::apply does it).
void install(QApplication &app);
} // namespace AccessibleNames

#pragma once

class QApplication;
class QWidget;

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
// A focusable row or card that the user taps (and presses Space or Enter on)
// is announced as a button, and a reader's "press" taps it. Call it in the
// widget's constructor, before anything asks for its interface.
void actsAsButton(QWidget *w);
} // namespace AccessibleNames

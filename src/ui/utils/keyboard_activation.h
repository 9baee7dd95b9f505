#pragma once

class QApplication;

// Enter presses the button that has the keyboard's focus, as Space does.
// Qt gives Enter to buttons only inside dialogs (their default button); the
// client's screens and overlays are not dialogs, so without this a keyboard
// user would have to know that only Space works.
namespace KeyboardActivation {
// Once, for the whole application (Theme::apply does it).
void install(QApplication &app);
} // namespace KeyboardActivation

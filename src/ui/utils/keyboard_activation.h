#pragma once

class QObject;

// Enter presses the button that has the keyboard's focus, as Space does.
// Qt gives Enter to buttons only inside dialogs (their default button); the
// client's screens and overlays are not dialogs, so without this a keyboard
// user would have to know that only Space works.
namespace KeyboardActivation {
// The application-wide event filter that does it (AccessibleNames::install
// installs it with its own).
QObject *makeFilter(QObject *parent);
} // namespace KeyboardActivation

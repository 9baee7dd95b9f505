#pragma once

// What a screen reader hears when a dialog or a bottom panel opens: a dialog,
// named by its title (the first text of its content that is not empty), in
// the language the title is in at that moment.
namespace ModalAccessible {
// Once for the process; ModalOverlay calls it when the first one opens.
void install();
} // namespace ModalAccessible

#pragma once

// The process heap. The C library keeps memory that the program frees for
// later reuse and gives back only what lies at the very top of the heap; a
// tray program that idles for hours holds on to whatever the last screen, the
// last decoded picture or the last reply left behind. At the moments a lot has
// just been let go (a screen has left, the window went to the tray) the free
// pages go back to the system.
namespace Heap {

// Gives the heap's free pages back to the system on the next turn of the
// event loop, once the deletions under way are finished. Several calls in one
// turn release once.
void releaseSoon();

} // namespace Heap

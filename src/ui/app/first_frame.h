#pragma once

#include <functional>

class QWidget;

// Runs `fn` once the top-level `window` has put its first frame on the screen
// (its first paint has been handed to the platform), so that work the first
// frame does not need stays off the path to it. A window that is not drawn
// within `Durations::firstFrameWait` (started minimised, on a hidden desktop)
// does not hold the work back longer than that. `fn` runs once, and never
// after `window` is gone.
void runAfterFirstFrame(QWidget *window, std::function<void()> fn);

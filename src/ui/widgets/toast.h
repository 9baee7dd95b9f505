#pragma once

#include <QString>

#include <chrono>
#include <optional>

class QWidget;

// A transient message near the bottom of the window; it goes away by itself.
// Toasts belong to the window, not to a screen, so one shown just before the
// screen stack is replaced stays readable.
namespace Toast {
// Default duration: Durations::toastDefault.
void show(QWidget *context, const QString &text,
          std::optional<std::chrono::milliseconds> duration = std::nullopt);
// The texts of the toasts currently shown in `context`'s window (tests).
QStringList visibleTexts(QWidget *context);
} // namespace Toast

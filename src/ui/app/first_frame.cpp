/*
 * Runs a callback once, after the window's first paint or when a time limit runs out, whichever
 * comes first. The watcher is a child of the window, so it and its pending timers go with the
 * window.
 */
#include "app/first_frame.h"

#include "core/durations.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace {
class FirstFrameWatch : public QObject {
public:
    FirstFrameWatch(QWidget *window, std::function<void()> fn) : QObject(window), m_fn(std::move(fn)) {
        window->installEventFilter(this);
        m_limit.setSingleShot(true);
        connect(&m_limit, &QTimer::timeout, this, &FirstFrameWatch::fire);
        m_limit.start(Durations::get().firstFrameWait);
    }

    bool eventFilter(QObject *, QEvent *event) override {
        // The painted frame is flushed to the screen before the event loop
        // takes the next queued call.
        if (event->type() == QEvent::Paint && !m_painted) {
            m_painted = true;
            QTimer::singleShot(0, this, &FirstFrameWatch::fire);
        }
        return false;
    }

private:
    void fire() {
        if (!m_fn) return;
        m_limit.stop();
        parent()->removeEventFilter(this);
        // Moved out and cleared first, so a second trigger stops at the check above. Running the
        // local copy last lets fn delete the window, and this watcher with it.
        const std::function<void()> fn = std::move(m_fn);
        m_fn = nullptr;
        deleteLater();
        fn();
    }

    std::function<void()> m_fn;
    QTimer m_limit;
    bool m_painted = false;
};
} // namespace

void runAfterFirstFrame(QWidget *window, std::function<void()> fn) {
    new FirstFrameWatch(window, std::move(fn));
}

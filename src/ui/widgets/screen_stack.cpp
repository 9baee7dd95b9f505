/*
 * Keeps the order of screens in m_screens next to the widget's own page list, and changes both
 * together. A screen that leaves is hidden at once but deleted from the event loop, so code still
 * running inside it can return first.
 */
#include "widgets/screen_stack.h"

#include "core/heap.h"

#include <QTimer>

namespace {
QPointer<ScreenStack> g_root;
}

ScreenStack::ScreenStack(QWidget *parent) : QStackedWidget(parent) {}

ScreenStack::~ScreenStack() {
    // A stack that is no longer the root must not clear its successor.
    if (g_root == this) g_root = nullptr;
}

ScreenStack *ScreenStack::root() {
    return g_root;
}
void ScreenStack::setRoot(ScreenStack *stack) {
    g_root = stack;
}

void ScreenStack::push(QWidget *screen) {
    screen->setProperty("quelta_screen", true);
    addWidget(screen);
    m_screens.append(screen);
    setCurrentWidget(screen);
    screen->setFocus(Qt::OtherFocusReason);
    emit changed();
}

void ScreenStack::removeScreen(QWidget *screen) {
    if (!screen) return;
    removeWidget(screen);
    screen->hide();
    // A screen takes its pictures, models and replies with it.
    connect(screen, &QObject::destroyed, [] { Heap::releaseSoon(); });
    screen->deleteLater();
}

void ScreenStack::pop() {
    if (!canPop()) return;
    // Taken off the list before removal, so top() below already finds the screen underneath.
    QPointer<QWidget> top = m_screens.takeLast();
    removeScreen(top);
    if (QWidget *t = this->top()) {
        setCurrentWidget(t);
        t->setFocus(Qt::OtherFocusReason);
    }
    emit changed();
}

void ScreenStack::replaceAll(QWidget *screen) {
    const auto old = m_screens;
    m_screens.clear();
    // The new screen goes in before the old ones leave, so the stack is not empty in between.
    push(screen);
    for (const auto &w : old)
        if (w != screen) removeScreen(w);
    emit changed();
}

QWidget *ScreenStack::top() const {
    // Entries turn null when a screen is deleted elsewhere; they are skipped here, though depth()
    // still counts them.
    for (auto it = m_screens.crbegin(); it != m_screens.crend(); ++it)
        if (*it) return *it;
    return nullptr;
}

QList<QWidget *> ScreenStack::screens() const {
    QList<QWidget *> out;
    for (const auto &w : m_screens)
        if (w) out.append(w);
    return out;
}

void ScreenStack::afterNextFrame(std::function<void()> fn) {
    // Ask for a frame, then run once the event loop has painted it (paint
    // events are handled before the zero-timer below fires).
    if (QWidget *w = window()) w->update();
    QTimer::singleShot(0, this, [fn = std::move(fn)] { QTimer::singleShot(0, fn); });
}

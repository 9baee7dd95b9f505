#pragma once

#include <QList>
#include <QPointer>
#include <QStackedWidget>

#include <functional>

// The application's one screen stack. Screens are plain widgets; the stack
// owns them. Only the top screen is visible; a screen that leaves the stack
// (pop or replaceAll) is deleted later on the event loop, so a flow that is
// still running inside it finds its QPointer guard null after its next wait.
//
//   ScreenStack::root()->push(new AboutPage);      // on top, with the way back
//   ScreenStack::root()->pop();                   // back to the screen below
//   ScreenStack::root()->replaceAll(new LoginPage); // a fresh start
class ScreenStack : public QStackedWidget {
    Q_OBJECT
public:
    explicit ScreenStack(QWidget *parent = nullptr);
    ~ScreenStack() override;

    // The application root's stack; null before the root exists.
    static ScreenStack *root();
    static void setRoot(ScreenStack *stack);

    void push(QWidget *screen);
    // Removes the top screen; the last one stays.
    void pop();
    bool canPop() const { return m_screens.size() > 1; }
    // Makes `screen` the only screen, removing every other.
    void replaceAll(QWidget *screen);
    QWidget *top() const;
    int depth() const { return static_cast<int>(m_screens.size()); }
    QList<QWidget *> screens() const;

    // Runs `fn` after the next frame of the window has been drawn.
    void afterNextFrame(std::function<void()> fn);

signals:
    void changed();

private:
    void removeScreen(QWidget *screen);
    QList<QPointer<QWidget>> m_screens;
};

#pragma once

#include "app/app_navigator.h"
#include "core/observable.h"

#include <QWidget>

class LocaleController;
class ScreenStack;
class QTranslator;

// The root of the screen tree: the one screen stack (whose home is AppEntry),
// the navigator every screen asks for the next one (installed while the root
// stands), and the language. A language change re-loads
// the translations and tells every widget (LanguageChange), so every text
// changes at once without restarting any screen. Changes of the system's
// preferred languages go to the locale controller.
class MyApp : public QWidget {
    Q_OBJECT
public:
    explicit MyApp(LocaleController &controller, QWidget *parent = nullptr);
    ~MyApp() override;

    ScreenStack *stack() const { return m_stack; }

    // Loads the translations of `locale` and re-translates every widget.
    static void applyLocale(const QString &locale);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    LocaleController &m_controller;
    ScreenStack *m_stack;
    AppNavigator m_navigator;
    Navigator *m_previousNavigator;
    Subscription m_localeSub;
};

// The top-level window: title "Quelta"; holds the root once it is started.
class AppWindow : public QWidget {
    Q_OBJECT
public:
    explicit AppWindow(QWidget *parent = nullptr);
    void setRoot(QWidget *root);
};

#include "app/my_app.h"

#include "account/app_entry.h"
#include "i18n/app_locale.h"
#include "i18n/i18n.h"
#include "i18n/locale_controller.h"
#include "widgets/captive_portal_banner.h"
#include "widgets/screen_stack.h"

#include <QApplication>
#include <QEvent>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>
#include <QVBoxLayout>

namespace {
QTranslator *g_qtTranslator = nullptr;
}

MyApp::MyApp(LocaleController &controller, QWidget *parent)
    : QWidget(parent), m_controller(controller), m_stack(new ScreenStack(this)) {
    setObjectName(QStringLiteral("MyApp"));
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    // Above every screen: a sign-in page in the way can come at any time.
    v->addWidget(new CaptivePortalBanner(this));
    v->addWidget(m_stack);
    ScreenStack::setRoot(m_stack);
    m_previousNavigator = Navigator::install(&m_navigator);

    applyLocale(AppLocale::resolve(controller.locale()));
    m_localeSub =
        controller.listen([](const QString &locale) { applyLocale(AppLocale::resolve(locale)); }, this);
    // The platform's window events for the whole life of the process: only
    // the change of the preferred languages matters here.
    qApp->installEventFilter(this);

    m_stack->push(new AppEntry);
}

MyApp::~MyApp() {
    qApp->removeEventFilter(this);
    if (Navigator::current() == &m_navigator) Navigator::install(m_previousNavigator);
}

void MyApp::applyLocale(const QString &locale) {
    I18n::setCurrent(I18nDelegate().load(locale));
    QLocale::setDefault(QLocale(locale));
    // The toolkit's own texts (context menus of fields and the like).
    if (!g_qtTranslator)
        g_qtTranslator = new QTranslator(qApp);
    else
        QCoreApplication::removeTranslator(g_qtTranslator);
    if (g_qtTranslator->load(QLocale(locale), QStringLiteral("qtbase"), QStringLiteral("_"),
                             QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(g_qtTranslator);
    // Every widget re-reads its texts now. A screen may rebuild part of
    // itself on the way (the Quelta dashboard's rows), deleting widgets that
    // are still further down the list: each is checked before its turn.
    QList<QPointer<QWidget>> widgets;
    for (QWidget *w : QApplication::allWidgets())
        widgets.append(w);
    for (const QPointer<QWidget> &w : widgets) {
        if (!w) continue;
        QEvent e(QEvent::LanguageChange);
        QCoreApplication::sendEvent(w, &e);
    }
}

bool MyApp::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::LocaleChange && watched == qApp) m_controller.onSystemLocalesChanged();
    return false;
}

AppWindow::AppWindow(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("AppWindow"));
    setWindowTitle(QStringLiteral("Quelta"));
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    resize(1100, 720);
    setMinimumSize(720, 520);
}

void AppWindow::setRoot(QWidget *root) {
    layout()->addWidget(root);
    root->show();
    if (QWidget *top = ScreenStack::root() ? ScreenStack::root()->top() : nullptr)
        top->setFocus(Qt::OtherFocusReason);
}

/*
 * Fills the whole widget with a SplashPage, without margins, and passes keyboard focus on to it.
 */
#include "account/app_entry.h"

#include "account/splash_page.h"

#include <QVBoxLayout>

AppEntry::AppEntry(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("AppEntry"));
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    auto *splash = new SplashPage(this);
    v->addWidget(splash);
    setFocusProxy(splash);
}

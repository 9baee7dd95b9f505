/*
 * Builds a page header as one widget owned by the page, with the back button at its natural width
 * and the title taking the rest; the caller still has to place the returned bar in the page's
 * layout.
 */
#include "widgets/back_bar.h"

#include "utils/i18n_bind.h"
#include "utils/theme.h"
#include "widgets/icons.h"
#include "widgets/screen_stack.h"

#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QToolButton>

QWidget *buildBackBar(QWidget *page, const QString &objectName, const QString &titleKey) {
    auto *bar = new QWidget(page);
    bar->setObjectName(objectName);
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setStyleSheet(
        QStringLiteral("#%1 { background: white; border-bottom: 1px solid #eef0f2; }").arg(objectName));
    auto *bh = new QHBoxLayout(bar);
    bh->setContentsMargins(8, 6, 8, 6);
    auto *back = new QToolButton(bar);
    back->setObjectName(QStringLiteral("backButton"));
    back->setProperty("kind", "icon");
    back->setIcon(Icons::icon(Icon::arrowLeft, QColor(0x1F, 0x29, 0x37), 24));
    back->setIconSize(QSize(24, 24));
    back->setFocusPolicy(Qt::StrongFocus);
    back->setShortcut(QKeySequence::Back);
    I18nBind::toolTipAndName(back, QStringLiteral("a11y.back"));
    // The root stack is looked up at the moment of the click, not when the bar is built, and a
    // null root makes the press do nothing.
    QObject::connect(back, &QToolButton::clicked, bar, [] {
        if (auto *stack = ScreenStack::root()) stack->pop();
    });
    bh->addWidget(back);
    auto *title = new QLabel(bar);
    Theme::setPointSize(title, 14, true);
    I18nBind::text(title, titleKey);
    bh->addWidget(title, 1);
    return bar;
}

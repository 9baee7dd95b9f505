/*
 * Builds the about screen once, in the constructor: a bar with a back button and a title stays
 * fixed above a scroll area holding the product name and a text. The title and the text are bound
 * to translation keys, while the product name is a fixed string.
 */
#include "pages/about_page.h"

#include "app/screen_stack.h"
#include "utils/i18n_bind.h"
#include "utils/theme.h"
#include "widgets/icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

AboutPage::AboutPage(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("AboutPage"));
    // Without this attribute a QWidget subclass may not paint the background from its style sheet.
    setAttribute(Qt::WA_StyledBackground);
    // Selecting by object name keeps the rule from cascading to the child widgets.
    setStyleSheet(QStringLiteral("#AboutPage { background: white; }"));
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);

    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("aboutBar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setStyleSheet(QStringLiteral("#aboutBar { background: white; border-bottom: 1px solid #eef0f2; }"));
    auto *bh = new QHBoxLayout(bar);
    bh->setContentsMargins(8, 6, 8, 6);
    auto *back = new QToolButton(bar);
    back->setObjectName(QStringLiteral("backButton"));
    back->setProperty("kind", "icon");
    back->setIcon(Icons::icon(Icon::arrowLeft, QColor(0x1F, 0x29, 0x37), 24));
    back->setIconSize(QSize(24, 24));
    back->setFocusPolicy(Qt::StrongFocus);
    back->setShortcut(QKeySequence::Back);
    connect(back, &QToolButton::clicked, this, [] {
        // Looked up at the click, not when the page is built; with no root stack the click does
        // nothing.
        if (auto *stack = ScreenStack::root())
            stack->pop();
    });
    bh->addWidget(back);
    auto *title = new QLabel(bar);
    Theme::setPointSize(title, 14, true);
    I18nBind::text(title, QStringLiteral("about_title"));
    bh->addWidget(title, 1);
    v->addWidget(bar);

    auto *scroll = new QScrollArea(this);
    // The body follows the viewport's width, so the word-wrapped text breaks there instead of
    // scrolling sideways.
    scroll->setWidgetResizable(true);
    auto *body = new QWidget;
    auto *bv = new QVBoxLayout(body);
    bv->setContentsMargins(16, 16, 16, 16);
    bv->setSpacing(12);
    auto *word = new QLabel(QStringLiteral("Quelta"), body);
    QFont f = word->font();
    f.setPointSizeF(28);
    f.setBold(true);
    word->setFont(f);
    word->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(Theme::brand)));
    bv->addWidget(word);
    auto *text = new QLabel(body);
    text->setObjectName(QStringLiteral("aboutText"));
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    I18nBind::text(text, QStringLiteral("about"));
    bv->addWidget(text);
    bv->addStretch();
    // The scroll area takes ownership of the parentless body here. The body's layout must be set
    // before this call, or its contents would not show.
    scroll->setWidget(body);
    v->addWidget(scroll, 1);
    // Focus given to the page lands on the back button.
    setFocusProxy(back);
}

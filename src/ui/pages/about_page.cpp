/*
 * Lays out the about page: a back bar fixed at the top and, below it, a scrolling body with the
 * product word and the translated text. Everything is built once in the constructor; the text is
 * bound to its key.
 */
#include "pages/about_page.h"

#include "utils/i18n_bind.h"
#include "utils/theme.h"
#include "widgets/back_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

AboutPage::AboutPage(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("AboutPage"));
    // A QWidget subclass does not paint a style sheet background by itself; without this attribute
    // the white below would not show.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#AboutPage { background: white; }"));
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);

    QWidget *bar = buildBackBar(this, QStringLiteral("aboutBar"), QStringLiteral("about_title"));
    v->addWidget(bar);

    auto *scroll = new QScrollArea(this);

    scroll->setFocusPolicy(Qt::NoFocus); // Tab goes to the controls inside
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
    scroll->setWidget(body);
    v->addWidget(scroll, 1);
    // Giving the page the focus lands on the back button. It is looked up by name, so the name
    // must match the one the back bar sets.
    setFocusProxy(bar->findChild<QToolButton *>(QStringLiteral("backButton")));
}

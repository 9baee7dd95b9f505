/*
 * Assembles the shared frame of the gate pages from top to bottom: brand row, footer text,
 * coloured banner, white card and site name. The constructor gets a centred column from
 * buildCentredPage and hands it to one helper per part, as the parent of what that helper creates.
 * The Look passed in supplies the colours, icons and text keys that differ between pages. The card
 * ends in m_buttons, which is still empty after construction; makeGateButton creates buttons in
 * the matching style.
 */
#include "widgets/gate_page_frame.h"

#include "platform/platform.h"
#include "utils/button_style.h"
#include "utils/i18n_bind.h"
#include "utils/theme.h"
#include "widgets/busy_button.h"
#include "widgets/centred_page.h"
#include "widgets/pictures.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QUrl>
#include <QVBoxLayout>

namespace {
// The logo and the brand word.
QHBoxLayout *gateBrandRow(QWidget *col) {
    auto *brand = new QHBoxLayout;
    brand->addStretch();
    auto *logo = new QLabel(col);
    const QPixmap pm = Pictures::png(QStringLiteral(":/assets/logo/logo-login.png"));
    // If the picture cannot be loaded the label stays empty and the brand word stands alone.
    if (!pm.isNull()) logo->setPixmap(pm.scaledToHeight(65, Qt::SmoothTransformation));
    brand->addWidget(logo);
    auto *word = new QLabel(QStringLiteral("Quelta."), col);
    QFont wf = word->font();
    wf.setPointSizeF(24);
    wf.setWeight(QFont::Black);
    word->setFont(wf);
    word->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(Theme::ink)));
    brand->addWidget(word);
    brand->addStretch();
    return brand;
}

QLabel *gateFooter(QWidget *col) {
    auto *footer = new QLabel(col);
    footer->setAlignment(Qt::AlignCenter);
    footer->setWordWrap(true);
    footer->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(Theme::textGrey)));
    I18nBind::text(footer, QStringLiteral("login.footer"));
    return footer;
}

// The coloured banner with the page's icon and title.
QWidget *gateBanner(QWidget *col, const GatePageFrame::Look &look) {
    auto *banner = new QWidget(col);
    banner->setObjectName(QStringLiteral("gateBanner"));
    banner->setAttribute(Qt::WA_StyledBackground);
    // The rule names the banner by its object name, so the border and background are not repeated
    // on the icon and title inside it.
    banner->setStyleSheet(
        QStringLiteral("#gateBanner { background: %1; border: 1px solid %2; border-radius: 12px; }")
            .arg(Theme::css(look.bannerBackground), Theme::css(look.bannerBorder)));
    auto *bh = new QHBoxLayout(banner);
    bh->setContentsMargins(14, 10, 14, 10);
    bh->addWidget(Icons::label(look.bannerIcon, look.accent, 22, banner));
    auto *title = new QLabel(banner);
    title->setObjectName(QStringLiteral("gateTitle"));
    title->setWordWrap(true);
    Theme::setPointSize(title, 12, true);
    title->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(look.accent)));
    I18nBind::text(title, look.titleKey);
    bh->addWidget(title, 1);
    return banner;
}

// The web site's name under a dot of the page's colour.
QHBoxLayout *gateSiteRow(QWidget *col, const GatePageFrame::Look &look) {
    auto *site = new QHBoxLayout;
    site->addStretch();
    auto *dot = new QLabel(QStringLiteral("●"), col);
    dot->setStyleSheet(QStringLiteral("color: %1; font-size: 7pt;").arg(Theme::css(look.accent)));
    site->addWidget(dot);
    // Only the host part is shown, without scheme or path. A setting written without a scheme has
    // no host for QUrl, and the label would be blank.
    auto *siteName = new QLabel(QUrl(Platform::settings().webSiteUrl).host(), col);
    siteName->setStyleSheet(QStringLiteral("color: #9ca3af; font-size: 9pt;"));
    site->addWidget(siteName);
    site->addStretch();
    return site;
}
} // namespace

// The button layout is created before the body runs because buildCard inserts it into the card.
GatePageFrame::GatePageFrame(Look look, QWidget *parent) : QWidget(parent), m_buttons(new QVBoxLayout) {
    QWidget *col = buildCentredPage(this, QStringLiteral("GatePageFrame"), 420);

    auto *v = new QVBoxLayout(col);
    v->setContentsMargins(16, 20, 16, 20);
    v->setSpacing(12);
    // The order of these calls is the order on the page. The helpers that return a layout need
    // addLayout, those that return a widget need addWidget.
    v->addLayout(gateBrandRow(col));
    v->addWidget(gateFooter(col));
    v->addWidget(gateBanner(col, look));
    v->addWidget(buildCard(col, look));
    v->addLayout(gateSiteRow(col, look));
}

// The white card: the page's icon in a tinted circle, the description and
// the page's buttons.
QWidget *GatePageFrame::buildCard(QWidget *col, const Look &look) {
    auto *card = new QWidget(col);
    card->setObjectName(QStringLiteral("gateCard"));
    card->setAttribute(Qt::WA_StyledBackground);
    card->setStyleSheet(
        QStringLiteral("#gateCard { background: white; border-radius: 16px; border: 1px solid #e5e7eb; }"));
    auto *cv = new QVBoxLayout(card);
    cv->setContentsMargins(22, 22, 22, 22);
    cv->setSpacing(14);
    auto *circle = new QLabel(card);
    // The fixed 64 by 64 size and the 32 px radius below belong together: half the side makes the
    // square a circle. Changing one alone gives a rounded square.
    circle->setFixedSize(64, 64);
    circle->setAlignment(Qt::AlignCenter);
    circle->setPixmap(Icons::pixmap(look.pageIcon, look.accent, 32));
    // The tint is the accent itself at 8 % opacity, so it follows the page's colour without a
    // second entry in Look.
    circle->setStyleSheet(QStringLiteral("background: %1; border-radius: 32px;")
                              .arg(Theme::css(Theme::withAlpha(look.accent, 0.08))));
    cv->addWidget(circle, 0, Qt::AlignHCenter);
    auto *desc = new QLabel(card);
    desc->setObjectName(QStringLiteral("gateDescription"));
    desc->setWordWrap(true);
    desc->setAlignment(Qt::AlignCenter);
    desc->setStyleSheet(QStringLiteral("color: #374151;"));
    I18nBind::text(desc, look.descriptionKey);
    cv->addWidget(desc);
    m_buttons->setSpacing(10);
    // The card's layout takes ownership of m_buttons here while it is still empty. Buttons added
    // to it later appear below the description, 10 px apart, and take the card as their parent.
    cv->addLayout(m_buttons);
    return card;
}

// Returns a button owned by the given parent but not yet in any layout; placing it and connecting
// its click are left to the caller.
BusyButton *makeGateButton(QWidget *parent, Icon icon, const QColor &colour, bool filled,
                           const QString &key) {
    auto *b = new BusyButton(parent);
    ButtonStyle s = filled ? withFilledFocusRing(ButtonStyle::filled(colour))
                           : withOutlineFocusRing(ButtonStyle::outlined(colour, 1.2));
    // The style's minimum and the fixed height below are both 38, so change them together.
    s.minHeight = 38;
    s.apply(b);
    b->setFixedHeight(38);
    // On a filled button the colour is already the background, so the glyph, and the spinner that
    // replaces it, are white; on an outlined one they take the colour itself.
    b->setGlyph(icon, filled ? QColor(Qt::white) : colour, 18);
    b->setSpinnerColour(filled ? QColor(Qt::white) : colour);
    b->bindLabel(key);
    return b;
}

/*
 * Lays out a single row: logo, brand and badge on the left, a stretch, then the actions, log-out
 * and menu on the right. The three-argument render() and showPlan() both end in the four-argument
 * render(), which writes the texts, the badge colour and the busy state. Brand and badge are
 * stored as plain strings, so after a language change they need a new render.
 */
#include "dashboard/dashboard_top_bar.h"

#include "i18n/i18n.h"
#include "utils/button_style.h"
#include "utils/i18n_bind.h"
#include "utils/theme.h"
#include "widgets/busy_button.h"
#include "widgets/icons.h"
#include "widgets/pictures.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

DashboardTopBar::DashboardTopBar(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("veldraTopBar"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#veldraTopBar { background: white; border-bottom: 1px solid %1; }")
                      .arg(Theme::css(Theme::borderGrey)));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 6, 12, 6);
    row->setSpacing(10);

    auto *logo = new QLabel(this);
    logo->setPixmap(
        Pictures::png(QStringLiteral(":/assets/logo/logo.png")).scaledToHeight(50, Qt::SmoothTransformation));
    row->addWidget(logo);

    m_brand = new QLabel(this);
    Theme::setPointSize(m_brand, 15, true);
    m_brand->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(Theme::ink)));
    row->addWidget(m_brand);

    m_badge = new QLabel(this);
    // A small pill centred on the row, not stretched to the bar's height.
    m_badge->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    row->addWidget(m_badge, 0, Qt::AlignVCenter);
    row->addStretch(1);

    m_logout = new BusyButton(this);
    m_logout->setGlyph(Icon::logout, Theme::brand, 18);
    m_logout->setSpinnerColour(Theme::brand);
    withOutlineFocusRing(ButtonStyle::outlined(Theme::brand)).apply(m_logout);
    // Added to the sheet the button already has, which keeps the earlier rules; at equal
    // specificity the later ones win.
    m_logout->setStyleSheet(
        m_logout->styleSheet() +
        QStringLiteral(" QPushButton { color: %1; min-height: 34px; }").arg(Theme::css(Theme::brand)));
    connect(m_logout, &QPushButton::clicked, this, &DashboardTopBar::logoutPressed);
    row->addWidget(m_logout);

    m_menu = new QToolButton(this);
    m_menu->setIcon(Icons::icon(Icon::menu, Theme::ink, 24));
    m_menu->setIconSize(QSize(24, 24));
    m_menu->setAutoRaise(true);
    I18nBind::toolTipAndName(m_menu, QStringLiteral("a11y.menu"));
    m_menu->setCursor(Qt::PointingHandCursor);
    connect(m_menu, &QToolButton::clicked, this, &DashboardTopBar::menuPressed);
    row->addWidget(m_menu);
}

void DashboardTopBar::addAction(QWidget *action) {
    // The cast holds because the constructor installs a QHBoxLayout and nothing here replaces it.
    auto *row = static_cast<QHBoxLayout *>(layout());
    action->setParent(this);
    // The log-out button's position is looked up each time: the first action goes in at 4 and
    // moves log-out to 5, the second goes in at 5, so they stay in the order of adding.
    row->insertWidget(row->indexOf(m_logout), action);
}

void DashboardTopBar::render(const QString &brand, const QString &badge, bool loggingOut) {
    render(brand, badge, loggingOut, Theme::brand);
}

void DashboardTopBar::showPlan(const QString &badgeKey, const QColor &badgeColour, bool loggingOut) {
    render(tr_(QStringLiteral("veldra.dashboard.top.brand")), tr_(badgeKey), loggingOut, badgeColour);
}

void DashboardTopBar::render(const QString &brand, const QString &badge, bool loggingOut,
                             const QColor &badgeColour) {
    m_brand->setText(brand);
    m_badge->setText(badge);
    const QString sheet =
        QStringLiteral("background: %1; color: white; border-radius: 9px; padding: 2px 10px;"
                       "font-weight: 600;")
            .arg(Theme::css(badgeColour));
    // Setting a style sheet makes Qt parse it and polish the widget again, even when the text is
    // the same; the comparison spares repeated renders that work.
    if (m_badge->styleSheet() != sheet) m_badge->setStyleSheet(sheet);
    m_logout->setLabel(tr_(QStringLiteral("veldra.dashboard.top.logout")));
    m_logout->setBusy(loggingOut);
}

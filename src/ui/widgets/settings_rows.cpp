/*
 * Builds settings rows whose texts are bound to translation keys. switchRow() creates the row
 * widget and passes it to fillSwitchRow(), which lets textRow() lay out the icon and labels and
 * then appends a cell with the switch. Everything ends up parented inside the row and is deleted
 * with it.
 */
#include "widgets/settings_rows.h"

#include "utils/i18n_bind.h"
#include "utils/theme.h"
#include "widgets/toggle_switch.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace SettingsRows {

// `row` must not have a layout yet, since Qt refuses to install a second one.
QHBoxLayout *textRow(QWidget *row, Icon icon, const QString &titleKey, const QString &subtitleKey) {
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(0, 4, 0, 4);
    h->setSpacing(12);
    h->addWidget(Icons::label(icon, Theme::brand, 24, row), 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout();
    texts->setSpacing(2);
    auto *title = new QLabel(row);
    Theme::setPointSize(title, 11, true);
    I18nBind::text(title, titleKey);
    auto *subtitle = new QLabel(row);
    subtitle->setWordWrap(true);
    subtitle->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(Theme::textGrey)));
    I18nBind::text(subtitle, subtitleKey);
    texts->addWidget(title);
    texts->addWidget(subtitle);
    // The texts take all spare width, which pushes whatever the caller adds next to the far end.
    h->addLayout(texts, 1);
    return h;
}

QWidget *switchRow(QWidget *parent, Icon icon, const QString &titleKey, const QString &subtitleKey,
                   ToggleSwitch *sw, QWidget *extra) {
    auto *row = new QWidget(parent);
    fillSwitchRow(row, icon, titleKey, subtitleKey, sw, extra);
    return row;
}

void fillSwitchRow(QWidget *row, Icon icon, const QString &titleKey, const QString &subtitleKey,
                   ToggleSwitch *sw, QWidget *extra) {
    QHBoxLayout *h = textRow(row, icon, titleKey, subtitleKey);
    // A screen reader announces the switch by the row's title and subtitle.
    I18nBind::accessibleName(sw, titleKey);
    if (!subtitleKey.isEmpty()) I18nBind::accessibleDescription(sw, subtitleKey);
    auto *end = new QWidget(row);
    auto *stack = new QStackedLayout(end);
    // Shows both widgets in the same cell; the default mode would show only the current one and
    // hide `extra`.
    stack->setStackingMode(QStackedLayout::StackAll);
    // The switch and `extra` change owner here, whatever parent they were created with.
    sw->setParent(end);
    stack->addWidget(sw);
    if (extra) {
        extra->setParent(end);
        stack->addWidget(extra);
    }
    h->addWidget(end, 0, Qt::AlignVCenter);
}

QFrame *divider(QWidget *parent) {
    auto *d = new QFrame(parent);
    d->setFixedHeight(1);
    d->setStyleSheet(QStringLiteral("background: %1;").arg(Theme::css(Theme::borderGrey)));
    return d;
}
} // namespace SettingsRows

/*
 * Draws the country list and its rows from a VeldraDashboardState. The card makes new row widgets
 * only when the ordered list differs from the one last shown, then renders each row, so spinners,
 * locks and check marks follow the state on the existing widgets. A click or key press in a row
 * emits tapped, which the card passes on as countryTapped; neither class connects anything itself.
 * What they show comes from the last render call, so a state change stays unseen until the next
 * one.
 */
#include "pages/veldra_dashboard/veldra_countries_card.h"

#include "dashboard/veldra_ui.h"
#include "i18n/i18n.h"
#include "utils/accessible_names.h"
#include "utils/theme.h"
#include "widgets/spinner.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

// Builds the parts that stay the same for the life of the row. The trailing glyph, the colours and
// the enabled state are missing until the first render.
VeldraCountryRow::VeldraCountryRow(const CountryItem &country, QWidget *parent)
    : QFrame(parent), m_country(country) {
    AccessibleNames::actsAsButton(this); // first: nothing may have asked for its interface yet
    setObjectName(QStringLiteral("veldraCountryRow"));
    // Tab and click focus are both needed, since keyPressEvent only gets keys while the row has
    // the focus.
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(10);
    auto *flag = new QLabel(this);
    flag->setPixmap(VeldraUi::flag(country.code.toUpper(), 16));
    row->addWidget(flag);
    m_name = new QLabel(country.name, this);
    setAccessibleName(country.name);
    // The stretch gives the name all the spare width and so pushes the spinner and the glyph to
    // the right edge.
    row->addWidget(m_name, 1);
    m_spinner = new Spinner(16, Theme::brand, this);
    row->addWidget(m_spinner);
    m_trailing = new QLabel(this);
    row->addWidget(m_trailing);
}

// Picks one kind for the end of the row, in the order connecting, blocked, current, arrow. For
// example, with the code "DE" and both _connectingCountryCode and _country at "de", the row shows
// the spinner and not the check mark.
void VeldraCountryRow::render(const VeldraDashboardState &s) {
    const QString code = m_country.code.toLower();
    const bool connecting = s._connectingCountryCode && s._connectingCountryCode->toLower() == code;
    const bool blocked = !s.isAvailable(m_country);
    // No check mark for a tunnel that dropped while the kill switch holds.
    const bool current = !(s._blocking && !s._isConnected()) && s._country && s._country->toLower() == code;
    const bool busy = s._changingConnection || s._disconnectingNow;

    // Empty before the first render, so the comparison below then sees a change and sets the first
    // glyph.
    const QString previousKind = m_trailingKind;
    if (connecting)
        m_trailingKind = QStringLiteral("spinner");
    else if (blocked)
        m_trailingKind = QStringLiteral("lock");
    else if (current)
        m_trailingKind = QStringLiteral("check");
    else
        m_trailingKind = QStringLiteral("arrow");
    // What a tap would do, for a screen reader (the glyph at the end says it to the eye).
    setAccessibleDescription(tr_(connecting ? QStringLiteral("a11y.country_connecting")
                                 : blocked  ? QStringLiteral("a11y.country_locked")
                                 : current  ? QStringLiteral("a11y.country_connected")
                                            : QStringLiteral("a11y.country_connect")));
    m_spinner->setVisible(connecting);
    m_trailing->setVisible(!connecting);
    // The glyph is drawn again only when the kind changes. While connecting, the label is hidden
    // and whatever is set here goes unseen; leaving "spinner" changes the kind again and sets the
    // right glyph.
    if (m_trailingKind != previousKind) {
        if (blocked)
            m_trailing->setPixmap(Icons::pixmap(Icon::lock, Theme::textGrey, 18));
        else if (current)
            m_trailing->setPixmap(Icons::pixmap(Icon::checkCircle, VeldraUi::green, 18));
        else
            m_trailing->setPixmap(Icons::pixmap(Icon::chevronRight, Theme::textGrey, 18));
    }

    VeldraUi::setSheet(
        m_name,
        QStringLiteral("color: %1;").arg(Theme::css(blocked ? QColor(0x9C, 0xA3, 0xAF) : Theme::ink)));
    // The object-name selector keeps the border and background on the row itself; a sheet without
    // one would style the child labels too.
    VeldraUi::setSheet(
        this, current ? QStringLiteral(
                            "#veldraCountryRow { background: %1; border: 1px solid %2; border-radius: 10px; }"
                            "#veldraCountryRow:focus { border: 2px solid %2; }")
                            .arg(Theme::css(Theme::withAlpha(Theme::brand, 0.08)), Theme::css(Theme::brand))
                      : QStringLiteral(
                            "#veldraCountryRow { background: %1; border: 1px solid %2; border-radius: 10px; }"
                            "#veldraCountryRow:focus { border: 2px solid %3; }")
                            .arg(Theme::css(Theme::tileGrey), Theme::css(Theme::borderGrey),
                                 Theme::css(Theme::brand)));
    // The row being connected stays enabled (a tap does nothing); the others
    // are disabled while a connect or disconnect runs.
    setEnabled(connecting || !busy);
}

// After a press inside the row, the release can come with the pointer outside it. The rect check
// lets the user call off a tap by dragging away.
void VeldraCountryRow::mouseReleaseEvent(QMouseEvent *e) {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && isEnabled())
        emit tapped(m_country);
    // Runs after the signal, so a handler of tapped must not delete this row before it returns; a
    // card render with a changed list does delete rows.
    QFrame::mouseReleaseEvent(e);
}

void VeldraCountryRow::keyPressEvent(QKeyEvent *e) {
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space) &&
        isEnabled()) {
        // Returning without the base call leaves the event accepted, so the same key does not go
        // on to the parent widget.
        emit tapped(m_country);
        return;
    }
    QFrame::keyPressEvent(e);
}

// Creates the header, the scrolling list and the empty notice, but no rows and no title or notice
// text; those come with render.
VeldraCountriesCard::VeldraCountriesCard(QWidget *parent) : QFrame(parent) {
    VeldraUi::styleCard(this);
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(16, 14, 16, 16);
    col->setSpacing(10);

    auto *head = new QHBoxLayout();
    m_title = new QLabel(this);
    Theme::setPointSize(m_title, 13, true);
    head->addWidget(m_title, 1);
    m_spinner = new Spinner(18, Theme::brand, this);
    head->addWidget(m_spinner);
    m_reload = new QToolButton(this);
    m_reload->setIcon(Icons::icon(VeldraUi::reload, Theme::brand, 20));
    m_reload->setAutoRaise(true);
    m_reload->setCursor(Qt::PointingHandCursor);
    connect(m_reload, &QToolButton::clicked, this, &VeldraCountriesCard::reloadPressed);
    head->addWidget(m_reload);
    col->addLayout(head);

    m_list = new QScrollArea(this);

    m_list->setFocusPolicy(Qt::NoFocus); // Tab goes to the controls inside
    // The fixed height makes a long list scroll instead of stretching the card.
    m_list->setFixedHeight(270);
    // Lets the body follow the width of the viewport, which matters because the horizontal scroll
    // bar is off.
    m_list->setWidgetResizable(true);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_listBody = new QWidget(m_list);
    m_listBody->setObjectName(QStringLiteral("veldraListBody"));
    m_listBody->setStyleSheet(QStringLiteral("#veldraListBody { background: white; }"));
    m_listLayout = new QVBoxLayout(m_listBody);
    m_listLayout->setContentsMargins(0, 0, 4, 0);
    m_listLayout->setSpacing(6);
    // This stretch stays the last item and keeps a short list at the top; render inserts rows in
    // front of it.
    m_listLayout->addStretch(1);
    m_list->setWidget(m_listBody);
    col->addWidget(m_list);

    m_empty = new QWidget(this);
    auto *er = new QHBoxLayout(m_empty);
    er->setContentsMargins(0, 8, 0, 8);
    er->addWidget(Icons::label(Icon::info, Theme::textGrey, 20, m_empty));
    m_emptyText = new QLabel(m_empty);
    m_emptyText->setWordWrap(true);
    m_emptyText->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(Theme::textGrey)));
    er->addWidget(m_emptyText, 1);
    col->addWidget(m_empty);
    // Takes the height left over, so the header stays at the top whether the list or the notice is
    // visible.
    col->addStretch(1);
}

// Sets the texts on each call, so a render after a language change is enough to translate them.
void VeldraCountriesCard::render(const VeldraDashboardState &s) {
    m_title->setText(tr_(QStringLiteral("veldra.dashboard.countries.title")));
    m_spinner->setVisible(s._countriesLoading);
    m_reload->setVisible(!s._countriesLoading && !s._isTransitioningVpn() && !s._internetBlocked);
    m_reload->setToolTip(tr_(QStringLiteral("common.reload")));

    // While loading, the list shows even with no rows, so the empty notice appears only once a
    // load has ended with nothing.
    const bool showList = s._countriesLoading || !s._countries.isEmpty();
    m_list->setVisible(showList);
    m_empty->setVisible(!showList);
    m_emptyText->setText(tr_(QStringLiteral("veldra.dashboard.countries.empty")));

    const QList<CountryItem> ordered = s.orderedCountries();
    // Compares order as well as content, so a country that moves to another place also causes a
    // rebuild. With an equal list the widgets stay, and with them the focus and the scroll
    // position.
    if (ordered != m_shown) {
        // Deletes the rows at once, which also takes them out of the layout; pointers obtained
        // earlier from rows() are invalid after this.
        qDeleteAll(m_rows);
        m_rows.clear();
        for (const CountryItem &c : ordered) {
            auto *row = new VeldraCountryRow(c, m_listBody);
            connect(row, &VeldraCountryRow::tapped, this, &VeldraCountriesCard::countryTapped);
            // Inserts before the stretch: with no rows count() is 1 and the first goes to index 0,
            // the next finds count() 2 and goes to index 1.
            m_listLayout->insertWidget(m_listLayout->count() - 1, row);
            m_rows.append(row);
        }
        m_shown = ordered;
    }
    // Runs even when the list is unchanged, since the connection state can change without it.
    for (VeldraCountryRow *row : m_rows)
        row->render(s);
}

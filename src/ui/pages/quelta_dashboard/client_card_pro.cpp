/*
 * Draws one client of the server as a card and reports what the user asks for. The constructor
 * builds the layout without any client data, so a card has no content until the first render(),
 * which stores its arguments and sets texts, colours and visibility from them. Clicks change
 * nothing in the card: they are emitted as signals, some of them held back by the busy flags from
 * the latest render(). The static helpers turn latency and times into text and colour and depend
 * on no card state.
 */
#include "pages/quelta_dashboard/client_card_pro.h"

#include "i18n/i18n.h"
#include "pages/quelta_dashboard/quelta_ui.h"
#include "utils/theme.h"
#include "widgets/icons.h"
#include "widgets/spinner.h"
#include "widgets/throughput_chart.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// The icon, its faint background (the same colour at 12 % opacity) and the focus border share one
// colour, so a caller picks a button's whole look with a single argument.
QToolButton *actionButton(QWidget *parent, Icon icon, const QColor &colour, const char *name) {
    auto *b = new QToolButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setIcon(Icons::icon(icon, colour, 20));
    b->setIconSize(QSize(20, 20));
    b->setFixedSize(36, 36);
    b->setCursor(Qt::PointingHandCursor);
    // Reached with the keyboard; a click leaves no focus ring behind (and a
    // button disabled while busy does not push the focus to its neighbour).
    b->setFocusPolicy(Qt::TabFocus);
    b->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: none; border-radius: 10px; } "
                                    "QToolButton:focus { border: 2px solid %2; }")
                         .arg(Theme::css(Theme::withAlpha(colour, 0.12)), Theme::css(colour)));
    return b;
}

// Plain text matters here: names, e-mail and comments come from the record, and a "<b>" in them
// has to appear as typed and not as markup.
QLabel *line(QWidget *parent) {
    auto *l = new QLabel(parent);
    l->setWordWrap(true);
    l->setTextFormat(Qt::PlainText);
    l->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(Theme::textGrey)));
    return l;
}
} // namespace

ClientCardPro::ClientCardPro(QWidget *parent) : QFrame(parent) {
    VeldraUi::styleCard(this);
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(16, 14, 16, 12);
    col->setSpacing(6);

    auto *top = new QHBoxLayout();
    top->setSpacing(12);
    auto *icon = QueltaUi::iconTile(VeldraUi::server, this);
    top->addWidget(icon, 0, Qt::AlignTop);
    auto *names = new QVBoxLayout();
    names->setSpacing(2);
    m_name = new QLabel(this);
    m_name->setTextFormat(Qt::PlainText);
    Theme::setPointSize(m_name, 12, true);
    m_name->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(Theme::ink)));
    m_owner = line(this);
    names->addWidget(m_name);
    names->addWidget(m_owner);
    // A card beside a taller one grows: the names stay under each other and
    // the room goes above the footer, not between the lines.
    names->addStretch(1);
    top->addLayout(names, 1);
    auto *badges = new QVBoxLayout();
    badges->setSpacing(4);
    m_status = QueltaUi::pill(this);
    m_type = QueltaUi::pill(this);
    m_device = QueltaUi::pill(this);
    m_latency = QueltaUi::pill(this);
    // The badges are aligned right, so each pill keeps the width of its own text and does not
    // stretch to the widest one.
    for (QLabel *b : {m_status, m_type, m_device, m_latency})
        badges->addWidget(b, 0, Qt::AlignRight);
    top->addLayout(badges);
    col->addLayout(top);

    m_email = line(this);
    m_terms = line(this);
    m_last = line(this);
    m_comments = line(this);
    m_comments->setStyleSheet(QStringLiteral("color: %1; font-style: italic;").arg(Theme::css(Theme::ink)));
    // These lines sit in the card's own column; render() hides the e-mail and comment lines when
    // they have nothing to say, and the column closes up.
    for (QLabel *l : {m_email, m_terms, m_last, m_comments})
        col->addWidget(l);
    // The session's throughput while this client is up here; the Quelta
    // dashboard reads no counters of its own, so the chart does, while shown.
    m_throughput = new ThroughputChart(this);
    m_throughput->setReadsCounters(true);
    col->addWidget(m_throughput);
    col->addStretch(1);

    auto *footer = new QHBoxLayout();
    footer->setSpacing(8);
    m_created = line(this);
    // The creation date shares its row with the buttons, so it stays on one line.
    m_created->setWordWrap(false);
    footer->addWidget(m_created, 1);
    m_connect = actionButton(this, QueltaUi::play, VeldraUi::green, "connectButton");
    m_stop = actionButton(this, QueltaUi::stop, VeldraUi::red, "stopButton");
    m_edit = actionButton(this, QueltaUi::pencil, Theme::brand, "editButton");
    m_delete = actionButton(this, QueltaUi::trash, VeldraUi::red, "deleteButton");
    m_phone = actionButton(this, static_cast<Icon>(0xF432), Theme::brand, "phoneButton"); // qrcode
    m_spinner = new Spinner(18, Theme::brand, this);
    // The list type is written out because buttons and spinner have different pointer types, from
    // which the compiler could not deduce one.
    for (QWidget *w :
         std::initializer_list<QWidget *>{m_connect, m_stop, m_phone, m_edit, m_delete, m_spinner})
        footer->addWidget(w);
    col->addLayout(footer);

    // A stop runs even while the card is busy (a forced stop of a connect
    // that hangs); the other buttons do nothing then.
    connect(m_stop, &QToolButton::clicked, this, [this] { emit toggleRequested(); });
    // Only the card's own connect or disconnect holds this back; an add, edit or delete running in
    // the section does not.
    connect(m_connect, &QToolButton::clicked, this, [this] {
        if (!m_busy) emit toggleRequested();
    });
    // Edit and delete wait for both flags: the card's own connection work and any other change
    // running in the section.
    connect(m_edit, &QToolButton::clicked, this, [this] {
        if (!m_busy && !m_sectionBusy) emit editRequested();
    });
    connect(m_delete, &QToolButton::clicked, this, [this] {
        if (!m_busy && !m_sectionBusy) emit deleteRequested();
    });
    // There is no busy test here, so the request goes out even while a connect or an edit is
    // running.
    connect(m_phone, &QToolButton::clicked, this, [this] { emit phoneRequested(); });
}

// Out-of-range values are pulled to the nearest limit: -5 is written as 0 and 12000 as 9999. No
// value gives a dash, which keeps "not measured" apart from a real 0.
QString ClientCardPro::latencyText(std::optional<int> ms) {
    const QString value = ms ? QString::number(std::clamp(*ms, 0, 9999)) : QStringLiteral("—");
    return trf_(QStringLiteral("quelta.clients.latency_ms"), {{QStringLiteral("ms"), value}});
}

// Both limits belong to the better colour: 80 is green and 81 amber, 180 is amber and 181 red. The
// value is used as given, without the clamp of latencyText().
QColor ClientCardPro::latencyColour(std::optional<int> ms) {
    if (!ms) return QueltaUi::grey;
    if (*ms <= 80) return VeldraUi::green;
    if (*ms <= 180) return QueltaUi::amber;
    return VeldraUi::red;
}

// Numbers are padded with zeros, so month 3 becomes "03" and 7:05 becomes "07:05". Each arg()
// fills the lowest marker still open, so the calls have to stay in this order.
QString ClientCardPro::formatDate(const QDateTime &at) {
    const QDate d = at.date();
    const QTime t = at.time();
    return QStringLiteral("%1-%2-%3 %4:%5")
        .arg(d.year(), 4, 10, QLatin1Char('0'))
        .arg(d.month(), 2, 10, QLatin1Char('0'))
        .arg(d.day(), 2, 10, QLatin1Char('0'))
        .arg(t.hour(), 2, 10, QLatin1Char('0'))
        .arg(t.minute(), 2, 10, QLatin1Char('0'));
}

// The form with milliseconds is tried first, then the one without. A time marked as UTC moves to
// the local zone, which can change the day: 22:30 on a machine two hours ahead is shown as 00:30
// of the next day.
QString ClientCardPro::_fmtLastConnection(const std::optional<QString> &lastConnection) {
    const QString text = lastConnection.value_or(QString()).trimmed();
    if (text.isEmpty()) return tr_(QStringLiteral("quelta.clients.never_connected"));
    QDateTime at = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!at.isValid()) at = QDateTime::fromString(text, Qt::ISODate);
    const QString shown = at.isValid() ? formatDate(at.toLocalTime()) : text;
    return trf_(QStringLiteral("quelta.clients.last_connection"), {{QStringLiteral("date"), shown}});
}

bool ClientCardPro::spinnerShown() const {
    // isHidden() tells whether the spinner itself was hidden, whereas isVisible() would also be
    // false when the card is not on the screen.
    return !m_spinner->isHidden();
}

// Safe to repeat with any arguments: each badge, line and button that can be hidden gets its
// visibility set again, so nothing is left over from the previous record.
void ClientCardPro::render(const QueltaClientRecord &record, const ConnView &view, bool busy,
                           bool sectionBusy, std::optional<std::optional<int>> latency) {
    m_record = record;
    m_view = view;
    // The click handlers made in the constructor read these two flags when a click arrives. The
    // buttons are not disabled, so a stale flag would let a request through or hold it back.
    m_busy = busy;
    m_sectionBusy = sectionBusy;
    const bool invited = record.clientType == QueltaClientType::invited;

    m_name->setText(record.vpnClientName);
    if (invited) {
        // Trimming covers a missing half: with just a first name the trailing blank goes, and with
        // neither name the lone blank becomes empty, so the general "invited" label is used.
        const QString full = (record.firstName + QLatin1Char(' ') + record.lastName).trimmed();
        m_owner->setText(full.isEmpty() ? tr_(QStringLiteral("quelta.clients.label_invited")) : full);
    } else {
        m_owner->setText(tr_(QStringLiteral("quelta.clients.label_owner")));
    }

    m_status->setText(tr_(view.connected ? QStringLiteral("quelta.clients.badge_connected")
                                         : QStringLiteral("quelta.clients.badge_not_connected")));
    QueltaUi::stylePill(m_status, view.connected ? VeldraUi::green : QueltaUi::grey);
    // The type badge leads with its icon from the icon font: a letter for a
    // guest, a crown for the server's owner.
    const char32_t glyph = char32_t(invited ? Icon::mail : Icon::premium);
    m_type->setTextFormat(Qt::RichText);
    // The label reads rich text to mix two fonts, hence the escaped translation. The non-breaking
    // space keeps the icon and its text on one line.
    m_type->setText(QStringLiteral("<span style=\"font-family:'%1'\">%2</span>&nbsp;%3")
                        .arg(Icons::family(), QString::fromUcs4(&glyph, 1),
                             tr_(invited ? QStringLiteral("quelta.clients.badge_invited")
                                         : QStringLiteral("quelta.clients.badge_admin"))
                                 .toHtmlEscaped()));
    QueltaUi::stylePill(m_type, invited ? QueltaUi::purple : Theme::brand);
    m_device->setVisible(view.remote);
    m_device->setText(tr_(QStringLiteral("quelta.clients.badge_other_device")));
    QueltaUi::stylePill(m_device, QueltaUi::blue);
    // A latency is shown just for a connection that is up and not on another device.
    const bool showLatency = view.connected && !view.remote;
    m_latency->setVisible(showLatency);
    // The outer optional is empty when no latency was handed in, the inner one when there is no
    // number. Both end as nullopt and give the grey dash.
    const std::optional<int> ms = latency ? *latency : std::nullopt;
    m_latency->setText(latencyText(ms));
    QueltaUi::stylePill(m_latency, latencyColour(ms));

    m_email->setVisible(invited && !record.email.trimmed().isEmpty());
    m_email->setText(record.email);
    m_terms->setText(tr_(record.acceptedTerms ? QStringLiteral("quelta.clients.terms_accepted_label")
                                              : QStringLiteral("quelta.clients.terms_not_accepted_label")));
    m_last->setText(_fmtLastConnection(record.lastConnection));
    m_comments->setVisible(!record.comments.trimmed().isEmpty());
    m_comments->setText(record.comments);
    m_created->setText(trf_(QStringLiteral("quelta.clients.created_at"),
                            {{QStringLiteral("date"), formatDate(record.createdAt)}}));

    // Stop depends on view.mine alone, so it can be offered during a connect that is not up yet. A
    // client that is connected but not "mine" gets neither stop nor connect.
    m_stop->setVisible(view.mine);
    m_stop->setToolTip(tr_(busy ? QStringLiteral("quelta.clients.tooltip_force_disconnect")
                                : QStringLiteral("quelta.clients.tooltip_disconnect")));
    m_connect->setVisible(!view.connected && view.canConnect);
    m_connect->setToolTip(tr_(QStringLiteral("quelta.clients.tooltip_connect")));
    m_edit->setToolTip(tr_(QStringLiteral("quelta.clients.tooltip_edit")));
    m_delete->setToolTip(tr_(QStringLiteral("quelta.clients.tooltip_delete")));
    m_phone->setToolTip(tr_(QStringLiteral("quelta.clients.tooltip_phone")));
    m_spinner->setVisible(busy);
    // The chart reads counters while shown, so hiding it for other clients also spares that work.
    m_throughput->setVisible(view.mine);
}

void ClientCardPro::keyPressEvent(QKeyEvent *e) {
    // Left from the card goes back to the dashboard's sidebar.
    if (e->key() == Qt::Key_Left && e->modifiers() == Qt::NoModifier) {
        emit focusSidebarRequested();
        return;
    }
    QFrame::keyPressEvent(e);
}

/*
 * Shows a list of server users as cards, with a count pill and a note for the empty list. Each
 * call of render() refreshes the translated texts and the count, then compares the new list with
 * the copy kept from the last call and rebuilds the cards only if something differs. A language
 * change clears the flag that marks that copy as drawn and renders it again, so the words inside
 * the cards follow. A card arranges its facts by its own width.
 */
#include "pages/quelta_dashboard/connected_users_pro.h"

#include "i18n/i18n.h"
#include "pages/quelta_dashboard/quelta_ui.h"
#include "utils/theme.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QResizeEvent>

namespace {
constexpr int kUsersSideBySide = 420;

// Compares position by position, so the same users in another order count as a change. These are
// the seven values a card shows; a value added to UserCard must be compared here too, or cards
// would keep showing the old one.
bool sameUsers(const QList<QueltaConnectedUser> &a, const QList<QueltaConnectedUser> &b) {
    if (a.size() != b.size()) return false;
    for (int i = 0; i < a.size(); ++i) {
        const auto &x = a[i];
        const auto &y = b[i];
        if (x.name != y.name || x.remoteIp != y.remoteIp || x.virtualIp != y.virtualIp ||
            x.bytesReceived != y.bytesReceived || x.bytesSent != y.bytesSent ||
            x.connectedSince != y.connectedSince || x.isOnline != y.isOnline)
            return false;
    }
    return true;
}

// Label and value are escaped because the text is rich: a value holding "<" would otherwise be
// read as a tag. The three values go in with one arg() call, so a "%1" inside a value is not
// replaced in turn.
QLabel *fact(QWidget *parent, const QString &label, const QString &value) {
    auto *l = new QLabel(parent);
    l->setTextFormat(Qt::RichText);
    l->setText(QStringLiteral("<span style=\"color:%1\">%2</span>&nbsp;&nbsp;<b>%3</b>")
                   .arg(Theme::css(Theme::textGrey), label.toHtmlEscaped(), value.toHtmlEscaped()));
    return l;
}

// One user: the two fact groups lie side by side when the card is wide enough.
class UserCard : public QWidget {
public:
    UserCard(const QueltaConnectedUser &u, QWidget *parent) : QWidget(parent) {
        setObjectName(QStringLiteral("userCard"));
        // A plain QWidget subclass paints no style sheet background without this attribute.
        setAttribute(Qt::WA_StyledBackground);
        setStyleSheet(QStringLiteral("#userCard { background: %1; border-radius: 10px; }")
                          .arg(Theme::css(Theme::tileGrey)));
        auto *col = new QVBoxLayout(this);
        col->setContentsMargins(12, 10, 12, 10);
        col->setSpacing(8);
        auto *head = new QHBoxLayout();
        head->setSpacing(10);
        head->addWidget(Icons::label(QueltaUi::accountCircle, Theme::brand, 30, this));
        auto *names = new QVBoxLayout();
        names->setSpacing(0);
        auto *name = new QLabel(u.name, this);
        // QLabel guesses the format by default; plain text shows a name such as "<b>x</b>" as it
        // was typed.
        name->setTextFormat(Qt::PlainText);
        Theme::setPointSize(name, 11, true);
        auto *since = new QLabel(u.connectedSince, this);
        since->setTextFormat(Qt::PlainText);
        since->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(Theme::textGrey)));
        names->addWidget(name);
        names->addWidget(since);
        head->addLayout(names, 1);
        auto *badge = QueltaUi::pill(this);
        badge->setText(tr_(u.isOnline ? QStringLiteral("quelta.dashboard.home.user_online")
                                      : QStringLiteral("quelta.dashboard.home.user_offline")));
        QueltaUi::stylePill(badge, u.isOnline ? VeldraUi::green : QueltaUi::grey);
        head->addWidget(badge, 0, Qt::AlignTop);
        col->addLayout(head);
        m_facts = new QBoxLayout(QBoxLayout::TopToBottom);
        m_facts->setSpacing(4);
        auto *addresses = new QVBoxLayout();
        addresses->setSpacing(2);
        addresses->addWidget(
            fact(this, tr_(QStringLiteral("quelta.dashboard.home.user_remote")), u.remoteIp));
        addresses->addWidget(
            fact(this, tr_(QStringLiteral("quelta.dashboard.home.user_virtual")), u.virtualIp));
        auto *counters = new QVBoxLayout();
        counters->setSpacing(2);
        counters->addWidget(
            fact(this, tr_(QStringLiteral("quelta.dashboard.home.user_rx")), u.bytesReceived));
        counters->addWidget(fact(this, tr_(QStringLiteral("quelta.dashboard.home.user_tx")), u.bytesSent));
        m_facts->addLayout(addresses, 1);
        m_facts->addLayout(counters, 1);
        col->addLayout(m_facts);
    }

protected:
    void resizeEvent(QResizeEvent *e) override {
        QWidget::resizeEvent(e);
        // The card's own width decides: at 419 the groups are stacked, at 420 they share the row.
        m_facts->setDirection(e->size().width() >= kUsersSideBySide ? QBoxLayout::LeftToRight
                                                                    : QBoxLayout::TopToBottom);
    }

private:
    QBoxLayout *m_facts;
};
} // namespace

ConnectedUsersPro::ConnectedUsersPro(QWidget *parent) : QFrame(parent) {
    VeldraUi::styleCard(this);
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(18, 14, 18, 16);
    col->setSpacing(12);
    auto *head = new QHBoxLayout();
    head->addWidget(Icons::label(QueltaUi::people, Theme::brand, 24, this));
    m_title = new QLabel(this);
    Theme::setPointSize(m_title, 13, true);
    m_title->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(Theme::ink)));
    head->addWidget(m_title, 1);
    m_pill = QueltaUi::pill(this);
    head->addWidget(m_pill);
    col->addLayout(head);
    m_empty = new QLabel(this);
    m_empty->setWordWrap(true);
    m_empty->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: 8px; padding: 10px;")
                               .arg(Theme::css(Theme::textGrey), Theme::css(Theme::tileGrey)));
    col->addWidget(m_empty);
    // The cards get a layout of their own above the stretch, so cards added later stay below the
    // note and are packed to the top.
    m_list = new QVBoxLayout();
    m_list->setSpacing(8);
    col->addLayout(m_list);
    col->addStretch(1);
    render({});
}

void ConnectedUsersPro::render(const QList<QueltaConnectedUser> &users) {
    m_title->setText(tr_(QStringLiteral("quelta.dashboard.home.users_title")));
    int online = 0;
    for (const auto &u : users)
        online += u.isOnline ? 1 : 0;
    m_pill->setText(trf_(QStringLiteral("quelta.dashboard.home.users_online"),
                         {{QStringLiteral("count"), QString::number(online)}}));
    QueltaUi::stylePill(m_pill, VeldraUi::green);
    m_empty->setText(tr_(QStringLiteral("quelta.dashboard.home.users_empty")));
    m_empty->setVisible(users.isEmpty());
    // The cards are rebuilt only when the list changed (every 15 s it usually did not).
    if (m_rendered && sameUsers(users, m_users)) return;
    m_rendered = true;
    m_users = users;
    // Deleting a card also takes it out of the layout and out of this widget's children. Pointers
    // got earlier from userCards() dangle from here on.
    qDeleteAll(m_cards);
    m_cards.clear();
    for (const auto &u : users) {
        auto *card = new UserCard(u, this);
        m_list->addWidget(card);
        m_cards.append(card);
    }
}

QString ConnectedUsersPro::pillText() const {
    return m_pill->text();
}

bool ConnectedUsersPro::emptyShown() const {
    // isHidden() tells whether the note itself was hidden, so the answer holds even while the
    // panel is not on screen.
    return !m_empty->isHidden();
}

void ConnectedUsersPro::changeEvent(QEvent *e) {
    // The cards carry translated words: a new language rebuilds them.
    if (e->type() == QEvent::LanguageChange) {
        // The users are the same, so without this reset render() would stop at the comparison and
        // leave the cards in the old language.
        m_rendered = false;
        render(m_users);
    }
    QFrame::changeEvent(e);
}

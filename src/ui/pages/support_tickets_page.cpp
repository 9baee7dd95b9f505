/*
 * Shows a form for a new ticket beside the list of existing ones, and runs the two coroutines
 * behind them. They change _loading, _submitting and _tickets, then call render(), which shows,
 * hides or disables controls, and renderList(), which rebuilds the rows. submit() checks the form,
 * sends it and, if a ticket was created, clears the form and loads the list again. The page can be
 * deleted while a request runs, so both coroutines hold a QPointer to it and test that before they
 * touch a member again.
 */
#include "pages/support_tickets_page.h"

#include "core/async.h"
#include "i18n/i18n.h"
#include "utils/arrow_focus.h"
#include "utils/button_style.h"
#include "utils/i18n_bind.h"
#include "utils/theme.h"
#include "widgets/back_bar.h"
#include "widgets/busy_button.h"
#include "widgets/icons.h"
#include "widgets/spinner.h"
#include "widgets/toast.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
QFrame *card(QWidget *parent) {
    auto *f = new QFrame(parent);
    f->setObjectName(QStringLiteral("supportPageCard"));
    // Labels are QFrames too, so the selector goes by object name to keep the border off the
    // labels in the card.
    f->setStyleSheet(
        QStringLiteral("#supportPageCard { background: white; border: 1px solid %1; border-radius: 14px; }")
            .arg(Theme::css(Theme::borderGrey)));
    return f;
}

QLabel *fieldLabel(QWidget *parent, const QString &key) {
    auto *l = new QLabel(parent);
    Theme::setPointSize(l, 10, true);
    I18nBind::text(l, key);
    return l;
}

// Starts hidden and without text; validate() looks up the message and shows the label when its
// field is empty.
QLabel *errorLabel(QWidget *parent) {
    auto *l = new QLabel(parent);
    l->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(Theme::danger)));
    l->hide();
    return l;
}

// The description: at most 2000 characters; Down, Up and Left move the focus
// like in the other fields (Left only from the very start).
class DescriptionEdit : public QPlainTextEdit {
public:
    using QPlainTextEdit::QPlainTextEdit;

protected:
    void keyPressEvent(QKeyEvent *e) override {
        // With a modifier held the key goes to the editor, so Shift with an arrow still selects
        // text.
        const bool plain = e->modifiers() == Qt::NoModifier;
        if (plain && e->key() == Qt::Key_Down) {
            focusNextChild();
            return;
        }
        if (plain && (e->key() == Qt::Key_Up || e->key() == Qt::Key_Left)) {
            focusPreviousChild();
            return;
        }
        // QPlainTextEdit has no length limit of its own, so the key is let in first and the text
        // is cut afterwards: at a limit of 2000, one more character makes 2001 and the last one is
        // dropped.
        QPlainTextEdit::keyPressEvent(e);
        if (toPlainText().size() > SupportTicketsPage::kDescriptionMax) {
            QString t = toPlainText().left(SupportTicketsPage::kDescriptionMax);
            setPlainText(t);
            // setPlainText() leaves the cursor at the start, so it has to be moved for typing to
            // go on at the end.
            moveCursor(QTextCursor::End);
        }
    }
    // Text pasted from the context menu or dropped does not pass through keyPressEvent(), so the
    // limit is applied here as well.
    void insertFromMimeData(const QMimeData *source) override {
        QPlainTextEdit::insertFromMimeData(source);
        if (toPlainText().size() > SupportTicketsPage::kDescriptionMax) {
            setPlainText(toPlainText().left(SupportTicketsPage::kDescriptionMax));
            moveCursor(QTextCursor::End);
        }
    }
};

// The focusable control before `w` in the focus chain.
void focusPrevious(QWidget *w) {
    // The focus chain is a ring: if no other control can take the focus, the walk comes back to
    // `w` and the focus stays where it is. The walk is needed because focusPreviousChild() is
    // protected and an event filter can't call it.
    QWidget *p = w->previousInFocusChain();
    while (p && p != w && !((p->focusPolicy() & Qt::TabFocus) && p->isVisible() && p->isEnabled()))
        p = p->previousInFocusChain();
    if (p && p != w) p->setFocus(Qt::BacktabFocusReason);
}

// Left on the subject field moves the focus back as well.
class SubjectKeys : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject *o, QEvent *e) override {
        if (e->type() == QEvent::KeyPress) {
            auto *k = static_cast<QKeyEvent *>(e);
            if (k->key() == Qt::Key_Left && k->modifiers() == Qt::NoModifier) {
                focusPrevious(static_cast<QWidget *>(o));
                // Returning true keeps the key from the field, so its cursor does not move as
                // well.
                return true;
            }
        }
        return false;
    }
};
} // namespace

// Getting the key itself back from tr_() counts as having no translation. A status "abc" looks up
// support.status.abc, and if that same string comes back, the ticket's own statusDisplay is shown.
QString SupportTicketsPage::statusLabel(const Ticket &t) {
    const QString key = QStringLiteral("support.status.") + t.status;
    const QString text = tr_(key);
    return text == key ? t.statusDisplay : text;
}

SupportTicketsPage::SupportTicketsPage(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("supportTicketsPage"));
    // Lets a QWidget subclass paint the background set in its style sheet.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#supportTicketsPage { background: %1; }").arg(Theme::css(Theme::pageGrey)));
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);

    QWidget *bar = buildBackBar(this, QStringLiteral("supportBar"), QStringLiteral("support.page_title"));
    v->addWidget(bar);

    auto *scroll = new QScrollArea(this);

    scroll->setFocusPolicy(Qt::NoFocus); // Tab goes to the controls inside
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *body = new QWidget(scroll);
    body->setObjectName(QStringLiteral("supportBody"));
    body->setStyleSheet(QStringLiteral("#supportBody { background: %1; }").arg(Theme::css(Theme::pageGrey)));
    auto *row = new QHBoxLayout(body);
    row->setContentsMargins(20, 20, 20, 20);
    row->setSpacing(18);
    scroll->setWidget(body);
    v->addWidget(scroll, 1);

    // Equal stretch gives both cards half the width; the top alignment lets the shorter one keep
    // its own height.
    row->addWidget(buildReportCard(body), 1, Qt::AlignTop);
    row->addWidget(buildTicketsCard(body), 1, Qt::AlignTop);

    // The status names in the rows are translated when the rows are built, so a new language needs
    // a rebuild.
    I18nBind::onLanguageChange(this, [this] { renderList(); });
    render();
    // A constructor can't await, so the load is started here and loadTickets() updates the page
    // when the answer arrives.
    launch(loadTickets());
}

// The form of a new ticket: category, subject, description and the send button.
QWidget *SupportTicketsPage::buildReportCard(QWidget *body) {
    auto *report = card(body);
    auto *rv = new QVBoxLayout(report);
    rv->setContentsMargins(18, 16, 18, 18);
    rv->setSpacing(8);
    auto *rh = new QHBoxLayout();
    rh->addWidget(Icons::label(static_cast<Icon>(0xF2CE), Theme::brand, 26, report), 0, Qt::AlignTop);
    auto *rt = new QVBoxLayout();
    auto *reportTitle = new QLabel(report);
    Theme::setPointSize(reportTitle, 12, true);
    I18nBind::text(reportTitle, QStringLiteral("support.report_title"));
    auto *reportText = new QLabel(report);
    reportText->setWordWrap(true);
    reportText->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(Theme::textGrey)));
    I18nBind::text(reportText, QStringLiteral("support.report_subtitle"));
    rt->addWidget(reportTitle);
    rt->addWidget(reportText);
    rh->addLayout(rt, 1);
    rv->addLayout(rh);

    QLabel *categoryLabel = fieldLabel(report, QStringLiteral("support.category"));
    rv->addWidget(categoryLabel);
    m_category = new QComboBox(report);
    categoryLabel->setBuddy(m_category);
    // The category's code is kept as item data and the visible text is set separately, so
    // translating the text leaves the code that is sent untouched.
    for (const QString &c : TicketsService::categories())
        m_category->addItem(QString(), c);
    I18nBind::onLanguageChange(m_category, [this] {
        for (int i = 0; i < m_category->count(); ++i) {
            const QString key = QStringLiteral("support.categories.") + m_category->itemData(i).toString();
            m_category->setItemText(i, tr_(key));
        }
    });
    // The combo box selects its first item while it is being filled, before this connection
    // exists. That selection does not reach _category, whose starting value therefore has to match
    // the first category.
    connect(m_category, &QComboBox::currentIndexChanged, this,
            [this](int i) { _category = m_category->itemData(i).toString(); });
    rv->addWidget(m_category);

    QLabel *subjectLabel = fieldLabel(report, QStringLiteral("support.subject"));
    rv->addWidget(subjectLabel);
    m_subject = new QLineEdit(report);
    subjectLabel->setBuddy(m_subject); // a screen reader names the field by its label
    m_subject->setMaxLength(kSubjectMax);
    I18nBind::placeholder(m_subject, QStringLiteral("support.subject_hint"));
    ArrowFocus::install(m_subject);
    // Qt calls the filter installed last first, so this one sees the Left key before any filter
    // installed earlier. The field is its parent and deletes it.
    m_subject->installEventFilter(new SubjectKeys(m_subject));
    rv->addWidget(m_subject);
    m_subjectError = errorLabel(report);
    rv->addWidget(m_subjectError);

    QLabel *descriptionLabel = fieldLabel(report, QStringLiteral("support.description"));
    rv->addWidget(descriptionLabel);
    m_description = new DescriptionEdit(report);
    descriptionLabel->setBuddy(m_description);
    const int line = m_description->fontMetrics().lineSpacing();
    // The field grows from about four lines to eight, plus 12 px: with a line spacing of 16 px,
    // from 76 to 140 px.
    m_description->setMinimumHeight(4 * line + 12);
    m_description->setMaximumHeight(8 * line + 12);
    // Tab moves to the next control instead of typing a tab, so the keyboard can leave the field.
    m_description->setTabChangesFocus(true);
    I18nBind::onLanguageChange(m_description, [this] {
        m_description->setPlaceholderText(tr_(QStringLiteral("support.description_hint")));
    });
    rv->addWidget(m_description);
    m_descriptionError = errorLabel(report);
    rv->addWidget(m_descriptionError);

    m_submit = new BusyButton(report);
    m_submit->setGlyph(static_cast<Icon>(0xF48A), Qt::white, 18);
    m_submit->setMinimumHeight(42);
    withFilledFocusRing(ButtonStyle::filled(Theme::brand)).apply(m_submit);
    m_submit->bindLabel(QStringLiteral("support.submit"));
    connect(m_submit, &QPushButton::clicked, this, [this] { launch(submit()); });
    rv->addWidget(m_submit);
    rv->addStretch(1);
    return report;
}

// The account's tickets, with their refresh button.
QWidget *SupportTicketsPage::buildTicketsCard(QWidget *body) {
    auto *listCard = card(body);
    auto *lv = new QVBoxLayout(listCard);
    lv->setContentsMargins(18, 16, 18, 18);
    lv->setSpacing(8);
    auto *lh = new QHBoxLayout();
    lh->addWidget(Icons::label(Icon::receipt, Theme::brand, 24, listCard));
    auto *listTitle = new QLabel(listCard);
    Theme::setPointSize(listTitle, 12, true);
    I18nBind::text(listTitle, QStringLiteral("support.my_tickets"));
    lh->addWidget(listTitle, 1);
    m_refresh = new QToolButton(listCard);
    m_refresh->setIcon(Icons::icon(Icon::refresh, Theme::brand, 20));
    m_refresh->setAutoRaise(true);
    I18nBind::toolTipAndName(m_refresh, QStringLiteral("common.refresh"));
    // render() hides this button while _loading is set, so a second click can't start another
    // load.
    connect(m_refresh, &QToolButton::clicked, this, [this] { launch(loadTickets()); });
    lh->addWidget(m_refresh);
    lv->addLayout(lh);
    m_listSpinner = new Spinner(24, Theme::brand, listCard);
    lv->addWidget(m_listSpinner, 0, Qt::AlignHCenter);
    m_empty = new QLabel(listCard);
    m_empty->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(Theme::textGrey)));
    I18nBind::text(m_empty, QStringLiteral("support.empty"));
    lv->addWidget(m_empty);
    m_listBody = new QWidget(listCard);
    m_listLayout = new QVBoxLayout(m_listBody);
    m_listLayout->setContentsMargins(0, 0, 0, 0);
    m_listLayout->setSpacing(0);
    lv->addWidget(m_listBody);
    lv->addStretch(1);
    return listCard;
}

// Applies the flags to the controls. The spinner, the empty note and the list share one place, and
// the three conditions let exactly one of them show: the spinner while loading, then the note or
// the list. The rows are not rebuilt here, so a change of _tickets also needs renderList().
void SupportTicketsPage::render() {
    m_submit->setBusy(_submitting);
    m_category->setEnabled(!_submitting);
    m_refresh->setVisible(!_loading);
    m_listSpinner->setVisible(_loading);
    m_empty->setVisible(!_loading && _tickets.isEmpty());
    m_listBody->setVisible(!_loading && !_tickets.isEmpty());
}

// Rebuilds all rows from _tickets. takeAt() hands over the layout item but not its widget, so both
// are deleted; the row's labels go with the row. On an empty layout it returns null, which ends
// the loop.
void SupportTicketsPage::renderList() {
    while (QLayoutItem *item = m_listLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (int i = 0; i < _tickets.size(); ++i) {
        const Ticket &t = _tickets[i];
        auto *rowW = new QWidget(m_listBody);
        rowW->setObjectName(QStringLiteral("ticketRow"));
        // The line is drawn above each row but the first, so it separates rows and does not appear
        // under the card's header.
        if (i > 0)
            rowW->setStyleSheet(QStringLiteral("#ticketRow { border-top: 1px solid %1; }")
                                    .arg(Theme::css(Theme::borderGrey)));
        rowW->setAttribute(Qt::WA_StyledBackground);
        auto *h = new QHBoxLayout(rowW);
        h->setContentsMargins(0, 10, 0, 10);
        auto *texts = new QVBoxLayout();
        texts->setSpacing(2);
        auto *subject = new QLabel(rowW);
        subject->setWordWrap(true);
        // The subject is text that someone typed, so markup in it is shown as written.
        subject->setTextFormat(Qt::PlainText);
        // At most two lines, cut with an ellipsis.
        const QFontMetrics fm(subject->font());
        QString text = t.subject;
        const int width = 300;
        // A line is taken as 300 px wide, whatever the real width of the label. A text of up to
        // 600 px stays whole; one of 700 px is cut to fit 590 px if the ellipsis measures 10 px.
        if (fm.horizontalAdvance(text) > 2 * width)
            text = fm.elidedText(text, Qt::ElideRight, 2 * width - fm.horizontalAdvance(QStringLiteral("…")));
        subject->setText(text);
        subject->setMaximumHeight(2 * fm.lineSpacing() + 4);
        Theme::setPointSize(subject, 10.5, true);
        texts->addWidget(subject);
        // A ticket without a creation time gets an empty label in place of the date.
        auto *date = new QLabel(
            t.createdAt ? t.createdAt->date().toString(QStringLiteral("dd/MM/yyyy")) : QString(), rowW);
        date->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(Theme::textGrey)));
        texts->addWidget(date);
        h->addLayout(texts, 1);
        // One colour serves for both parts of the chip: in full for the text and at 14 % for the
        // fill.
        const QColor c = TicketsService::statusColor(t.status);
        auto *chip = new QLabel(statusLabel(t), rowW);
        chip->setObjectName(QStringLiteral("statusChip"));
        chip->setStyleSheet(
            QStringLiteral(
                "background: %1; color: %2; border-radius: 10px; padding: 3px 10px; font-weight: 600;")
                .arg(Theme::css(Theme::withAlpha(c, 0.14)), Theme::css(c)));
        h->addWidget(chip, 0, Qt::AlignVCenter);
        m_listLayout->addWidget(rowW);
    }
}

// Loads the whole list and replaces the old one. The flag is set and drawn before the request, so
// the spinner shows during the wait.
QCoro::Task<void> SupportTicketsPage::loadTickets() {
    QPointer<SupportTicketsPage> self(this);
    _loading = true;
    render();
    // The answer goes into a local first, because _tickets may be gone with the page by the time
    // it arrives.
    const QList<Ticket> tickets = co_await TicketsService::list();
    if (!self) co_return;
    _tickets = tickets;
    _loading = false;
    // The rows are rebuilt while the list is still hidden; render() then shows them in place of
    // the spinner.
    renderList();
    render();
}

// Checks both fields before it returns, so two empty fields show two messages at once. A text of
// nothing but spaces counts as empty, and a message disappears at the next check once its field is
// filled.
bool SupportTicketsPage::validate() {
    const bool subjectOk = !m_subject->text().trimmed().isEmpty();
    const bool descriptionOk = !m_description->toPlainText().trimmed().isEmpty();
    m_subjectError->setText(tr_(QStringLiteral("support.subject_required")));
    m_subjectError->setVisible(!subjectOk);
    m_descriptionError->setText(tr_(QStringLiteral("support.description_required")));
    m_descriptionError->setVisible(!descriptionOk);
    return subjectOk && descriptionOk;
}

QCoro::Task<void> SupportTicketsPage::submit() {
    QPointer<SupportTicketsPage> self(this);
    // The busy check comes first: a second call during sending returns without running validate()
    // and so leaves the error labels alone.
    if (_submitting || !validate()) co_return;
    // Takes the focus out of the form before sending; focusWidget() is null if nothing on the page
    // has had it.
    if (QWidget *f = focusWidget()) f->clearFocus();
    _submitting = true;
    render();
    // Sends the texts trimmed, in the same form in which validate() checked them.
    const auto created = co_await TicketsService::create(_category, m_description->toPlainText().trimmed(),
                                                         m_subject->text().trimmed());
    if (!self) co_return;
    // Cleared on success and on failure alike, so the button and the category can be used again in
    // both cases.
    _submitting = false;
    render();
    Toast::show(this, tr_(created ? QStringLiteral("support.sent_ok") : QStringLiteral("support.error")));
    // After a failure the form keeps its texts, so the user can send it again without retyping.
    if (created) {
        m_subject->clear();
        m_description->clear();
        // If another category was chosen, this emits currentIndexChanged, which sets _category
        // back to the first one too.
        m_category->setCurrentIndex(0);
        // Fetches the list again so that it can include the new ticket. No member is used after
        // this wait, so no further test of `self` is needed.
        co_await loadTickets();
    }
}

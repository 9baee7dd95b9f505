/*
 * Runs the protection check and lists its results, one row per result. The button from
 * makeProtectionCheckButton() opens the dialog and calls check() on it; check() starts
 * ProtectionCheck::run(), and when that is done render() throws away the former rows, builds new
 * ones and writes the summary, after which checked() is emitted. The constructor starts no check,
 * so whoever creates the dialog has to call check(). m_checking bars a second run while one is
 * under way, and m_rowWidgets holds the rows that the next render() deletes.
 */
#include "dashboard/protection_check_dialog.h"

#include "i18n/i18n.h"
#include "utils/button_style.h"
#include "utils/i18n_bind.h"
#include "utils/theme.h"
#include "widgets/busy_button.h"
#include "widgets/icons.h"

#include <QCoroTask>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace {
const QColor kPass{0x05, 0x96, 0x69};

// Builds one result line: icon on the left, title over detail on the right. The row's key and
// verdict go into the object name and a property, so a row can be found and read without its
// texts; a key of "abc" gives "row_abc".
QWidget *rowWidget(const ProtectionRow &r, QWidget *parent) {
    auto *w = new QWidget(parent);
    using V = ProtectionRow::Verdict;
    w->setObjectName(QStringLiteral("row_") + r.key);
    w->setProperty("verdict", ProtectionCheck::verdictName(r.verdict));
    auto *h = new QHBoxLayout(w);
    h->setContentsMargins(0, 6, 0, 6);
    h->setSpacing(10);
    // A verdict other than Pass or Fail falls through to the info icon, in grey.
    const Icon icon = r.verdict == V::Pass   ? Icon::checkCircle
                      : r.verdict == V::Fail ? Icon::errorCircle
                                             : Icon::info;
    const QColor colour = r.verdict == V::Pass   ? kPass
                          : r.verdict == V::Fail ? Theme::danger
                                                 : Theme::textGrey;
    h->addWidget(Icons::label(icon, colour, 22, w), 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout();
    texts->setSpacing(2);
    auto *title = new QLabel(r.title, w);
    title->setObjectName(QStringLiteral("title"));
    Theme::setPointSize(title, 10.5, true);
    auto *detail = new QLabel(r.detail, w);
    detail->setObjectName(QStringLiteral("detail"));
    detail->setWordWrap(true);
    detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
    detail->setStyleSheet(
        QStringLiteral("color: %1;").arg(Theme::css(r.verdict == V::Fail ? Theme::danger : Theme::textGrey)));
    texts->addWidget(title);
    texts->addWidget(detail);
    h->addLayout(texts, 1);
    return w;
}
} // namespace

ProtectionCheckDialog::ProtectionCheckDialog(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("protectionCheckDialog"));
    // Closing deletes the dialog, so a pointer kept to it has to be a QPointer or be dropped at
    // that point.
    setAttribute(Qt::WA_DeleteOnClose);
    I18nBind::onLanguageChange(this, [this] { setWindowTitle(tr_(QStringLiteral("protection.title"))); });
    setMinimumWidth(460);
    setStyleSheet(QStringLiteral("#protectionCheckDialog { background: white; }"));
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(22, 20, 22, 18);
    col->setSpacing(10);

    auto *head = new QHBoxLayout();
    head->setSpacing(10);
    head->addWidget(Icons::label(Icon::vpn, Theme::brand, 28, this), 0, Qt::AlignTop);
    auto *title = new QLabel(this);
    Theme::setPointSize(title, 13, true);
    I18nBind::text(title, QStringLiteral("protection.title"));
    head->addWidget(title, 1);
    col->addLayout(head);

    m_summary = new QLabel(this);
    m_summary->setObjectName(QStringLiteral("summary"));
    m_summary->setWordWrap(true);
    m_summary->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(Theme::textGrey)));
    col->addWidget(m_summary);

    auto *list = new QFrame(this);
    list->setObjectName(QStringLiteral("protectionRows"));
    list->setStyleSheet(QStringLiteral("#protectionRows { border: 1px solid %1; border-radius: 12px; }")
                            .arg(Theme::css(Theme::borderGrey)));
    m_rows = new QVBoxLayout(list);
    m_rows->setContentsMargins(14, 8, 14, 8);
    m_rows->setSpacing(0);
    col->addWidget(list);

    auto *buttons = new QHBoxLayout();
    buttons->addStretch(1);
    m_again = new BusyButton(this);
    m_again->setObjectName(QStringLiteral("protectionCheckAgain"));
    m_again->bindLabel(QStringLiteral("protection.again"));
    withOutlineFocusRing(ButtonStyle::outlined(Theme::brand)).apply(m_again);
    m_again->setSpinnerColour(Theme::brand);
    connect(m_again, &QPushButton::clicked, this, &ProtectionCheckDialog::check);
    buttons->addWidget(m_again);
    m_close = new QPushButton(this);
    m_close->setObjectName(QStringLiteral("protectionCheckClose"));
    I18nBind::text(m_close, QStringLiteral("protection.close"));
    withFilledFocusRing(ButtonStyle::filled(Theme::brand)).apply(m_close);
    connect(m_close, &QPushButton::clicked, this, &QDialog::close);
    buttons->addWidget(m_close);
    col->addLayout(buttons);
}

void ProtectionCheckDialog::check() {
    // The button is busy during a run, but check() can also be called from outside, so the flag is
    // tested as well.
    if (m_checking) return;
    m_checking = true;
    m_again->setBusy(true);
    m_summary->setText(tr_(QStringLiteral("protection.running")));
    // The measurements run in the service; a dialog closed meanwhile is not
    // called back.
    QCoro::connect(ProtectionCheck::run(), this, [this](const QList<ProtectionRow> &rows) {
        m_checking = false;
        m_again->setBusy(false);
        // Rows and summary are in place before checked() goes out, so a receiver finds the
        // finished result.
        render(rows);
        emit checked();
    });
}

void ProtectionCheckDialog::render(const QList<ProtectionRow> &rows) {
    // Deleted at once rather than later: a deleted widget leaves its layout, so the old rows no
    // longer count when adjustSize() measures the dialog.
    for (QWidget *w : std::as_const(m_rowWidgets))
        delete w;
    m_rowWidgets.clear();
    int failed = 0;
    for (const ProtectionRow &r : rows) {
        // Rows that neither passed nor failed are left out of the count: Pass, Fail, Fail and one
        // other verdict give 2.
        if (r.verdict == ProtectionRow::Verdict::Fail) ++failed;
        QWidget *w = rowWidget(r, this);
        m_rows->addWidget(w);
        m_rowWidgets.append(w);
    }
    m_summary->setText(failed == 0 ? tr_(QStringLiteral("protection.summary_ok"))
                                   : trf_(QStringLiteral("protection.summary_failed"),
                                          {{QStringLiteral("count"), QString::number(failed)}}));
    adjustSize();
}

QPushButton *makeProtectionCheckButton(QWidget *parent) {
    auto *button = new QPushButton(parent);
    button->setObjectName(QStringLiteral("protectionCheckButton"));
    I18nBind::text(button, QStringLiteral("protection.button"));
    button->setIcon(Icons::icon(Icon::vpn, Theme::brand, 18));
    withOutlineFocusRing(ButtonStyle::outlined(Theme::brand)).apply(button);
    button->setCursor(Qt::PointingHandCursor);
    // The handler's lambda is const and could not assign to a QPointer captured by value; the
    // shared pointer gives it one that it can change. The QPointer turns null when the closed
    // dialog is deleted, so the next click makes a new one, while a click with the dialog still
    // open brings that one forward.
    auto open = std::make_shared<QPointer<ProtectionCheckDialog>>();
    QObject::connect(button, &QPushButton::clicked, button, [button, open] {
        if (*open) {
            (*open)->raise();
            (*open)->activateWindow();
            return;
        }
        *open = new ProtectionCheckDialog(button->window());
        (*open)->show();
        (*open)->check();
    });
    return button;
}

/*
 * Shows the application log in a foldable card and lets the user copy, save or send it. The
 * constructor builds the widgets, fills the list from the log service's buffer and subscribes to
 * new entries, which arrive through `append`. `m_entries` and the rows of `m_list` are kept in
 * step, index for index. State changes go through `render`, which sets texts, visibility and the
 * send button's busy state from `m_expanded`, `m_sending` and `m_entries`. Copying uses the card's
 * own entries, while saving reads the service's buffer again.
 */
#include "widgets/app_logs_card.h"

#include "core/async.h"
#include "core/durations.h"
#include "i18n/i18n.h"
#include "platform/desktop_services.h"
#include "platform/platform.h"
#include "utils/i18n_bind.h"
#include "utils/theme.h"
#include "widgets/busy_button.h"
#include "widgets/icons.h"
#include "widgets/toast.h"

#include <QDateTime>
#include <QDir>
#include <QEasingCurve>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPointer>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace {
constexpr Icon kCopy = static_cast<Icon>(0xF18F);
constexpr Icon kSave = static_cast<Icon>(0xF193); // content-save (the font's 4-digit code points)
constexpr Icon kSend = static_cast<Icon>(0xF48A);
constexpr Icon kUp = static_cast<Icon>(0xF143);
constexpr Icon kDown = static_cast<Icon>(0xF140);

QColor levelColour(LogLevel l) {
    switch (l) {
    case LogLevel::debug:
        return QColor::fromRgba(0xFFBDBDBD);
    case LogLevel::info:
        return QColor::fromRgba(0xFF0EA2BD);
    case LogLevel::warn:
        return QColor::fromRgba(0xFFF57C00);
    case LogLevel::error:
        return QColor::fromRgba(0xFFD32F2F);
    }
    // A value outside the four levels is shown like info, here and in `levelLetter`.
    return QColor::fromRgba(0xFF0EA2BD);
}

QString levelLetter(LogLevel l) {
    switch (l) {
    case LogLevel::debug:
        return QStringLiteral("D");
    case LogLevel::info:
        return QStringLiteral("I");
    case LogLevel::warn:
        return QStringLiteral("W");
    case LogLevel::error:
        return QStringLiteral("E");
    }
    return QStringLiteral("I");
}

// One entry: time, level badge, [tag] and the message.
QWidget *entryRow(const LogEntry &e) {
    // Created without a parent; the list takes ownership when `addRow` sets it as an item widget.
    auto *w = new QWidget;
    auto *h = new QHBoxLayout(w);
    h->setContentsMargins(6, 3, 6, 3);
    h->setSpacing(6);
    auto *time = new QLabel(e.time.toString(QStringLiteral("HH:mm:ss")), w);
    time->setStyleSheet(QStringLiteral("font-family: monospace; font-size: 8pt; color: %1;")
                            .arg(Theme::css(Theme::textGrey)));
    h->addWidget(time, 0, Qt::AlignTop);
    const QColor c = levelColour(e.level);
    auto *badge = new QLabel(levelLetter(e.level), w);
    badge->setFixedSize(14, 14);
    badge->setAlignment(Qt::AlignCenter);
    // The badge's background is its level colour at 15 % opacity, which leaves the letter in the
    // full colour readable on it.
    badge->setStyleSheet(
        QStringLiteral("background: %1; color: %2; font-size: 7pt; font-weight: 700; border-radius: 3px;")
            .arg(Theme::css(Theme::withAlpha(c, 0.15)), Theme::css(c)));
    h->addWidget(badge, 0, Qt::AlignTop);
    auto *tag = new QLabel(QLatin1Char('[') + e.tag + QLatin1Char(']'), w);
    tag->setStyleSheet(QStringLiteral("font-size: 8pt; color: %1;").arg(Theme::css(c)));
    h->addWidget(tag, 0, Qt::AlignTop);
    auto *msg = new QLabel(e.message, w);
    msg->setWordWrap(true);
    // Log messages can contain angle brackets; plain text shows them literally where the label
    // might otherwise render them as markup.
    msg->setTextFormat(Qt::PlainText);
    msg->setStyleSheet(e.level == LogLevel::error ? QStringLiteral("color: #B71C1C; font-weight: 700;")
                                                  : QStringLiteral("color: #1A1A1A;"));
    h->addWidget(msg, 1);
    return w;
}
} // namespace

AppLogsCard::AppLogsCard(bool initiallyExpanded, QWidget *parent)
    : QFrame(parent), m_expanded(initiallyExpanded) {
    setObjectName(QStringLiteral("appLogsCard"));
    setStyleSheet(
        QStringLiteral("#appLogsCard { background: white; border: 1px solid %1; border-radius: 14px; }")
            .arg(Theme::css(Theme::borderGrey)));
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(16, 12, 16, 12);
    col->setSpacing(8);

    auto *top = new QHBoxLayout();
    m_header = new QWidget(this);
    // Covers the icon, texts and arrow inside the header too, so a click on them reaches
    // `mouseReleaseEvent` of the card.
    m_header->setAttribute(Qt::WA_TransparentForMouseEvents); // the card takes the tap
    m_header->setCursor(Qt::PointingHandCursor);
    auto *hh = new QHBoxLayout(m_header);
    hh->setContentsMargins(0, 0, 0, 0);
    hh->setSpacing(10);
    hh->addWidget(Icons::label(Icon::receipt, Theme::brand, 22, m_header));
    auto *texts = new QVBoxLayout();
    texts->setSpacing(1);
    m_title = new QLabel(m_header);
    Theme::setPointSize(m_title, 11, true);
    m_subtitle = new QLabel(m_header);
    m_subtitle->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(Theme::textGrey)));
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);
    hh->addLayout(texts, 1);
    m_arrow = new QLabel(m_header);
    hh->addWidget(m_arrow);
    top->addWidget(m_header, 1);

    m_copy = new BusyButton(this);
    m_copy->setGlyph(kCopy, Theme::brand, 18);
    m_copy->setFixedSize(34, 34);
    m_copy->setFlat(true);
    connect(m_copy, &QPushButton::clicked, this, [this] { copy(); });
    top->addWidget(m_copy);
    m_save = new BusyButton(this);
    m_save->setGlyph(kSave, Theme::brand, 18);
    m_save->setFixedSize(34, 34);
    m_save->setFlat(true);
    connect(m_save, &QPushButton::clicked, this, [this] { chooseFileAndSave(); });
    top->addWidget(m_save);
    m_send = new BusyButton(this);
    m_send->setGlyph(kSend, Theme::brand, 18);
    m_send->setSpinnerColour(Theme::brand);
    m_send->setFixedSize(34, 34);
    m_send->setFlat(true);
    connect(m_send, &QPushButton::clicked, this, [this] {
        // Further clicks are ignored while a send is running; `send` checks again for callers that
        // reach it directly.
        if (!m_sending) launch(send());
    });
    top->addWidget(m_send);
    col->addLayout(top);

    m_divider = new QFrame(this);
    m_divider->setFixedHeight(1);
    m_divider->setStyleSheet(QStringLiteral("background: %1;").arg(Theme::css(Theme::borderGrey)));
    col->addWidget(m_divider);
    m_list = new QListWidget(this);
    m_list->setFixedHeight(240);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    col->addWidget(m_list);
    m_empty = new QLabel(this);
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setMinimumHeight(60);
    m_empty->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(Theme::textGrey)));
    col->addWidget(m_empty);

    // The history goes straight through `addRow` rather than `append`, so it is not trimmed and
    // `render` does not run for each row. It is filled in before the subscription so that live
    // entries follow it.
    m_entries = AppLogService::getBuffer();
    for (const LogEntry &e : std::as_const(m_entries))
        addRow(e);
    m_sub = AppLogService::stream().listen([this](const LogEntry &e) { append(e); }, this);
    // This also makes the first `render` call, so it has to come after the widgets and the entries
    // are in place.
    I18nBind::onLanguageChange(this, [this] { render(); });
    if (m_expanded) scrollToEndAfterFrame();
}

void AppLogsCard::mouseReleaseEvent(QMouseEvent *e) {
    // The header is a direct child of the card, so its geometry and the event position share the
    // same coordinates. The three buttons lie outside it and do not fold the card.
    if (m_header->geometry().contains(e->position().toPoint())) toggle();
    QFrame::mouseReleaseEvent(e);
}

void AppLogsCard::addRow(const LogEntry &entry) {
    auto *item = new QListWidgetItem(m_list);
    QWidget *row = entryRow(entry);
    // The list does not size a row from its item widget, so the height has to be passed on through
    // the item.
    item->setSizeHint(row->sizeHint());
    m_list->setItemWidget(item, row);
}

void AppLogsCard::append(const LogEntry &entry) {
    m_entries.append(entry);
    addRow(entry);
    // At 200 entries a new one makes 201 and the oldest goes, back to 200. A card that opened with
    // 500 goes to 501 and back to 500. Remove from both lists together, or rows and entries no
    // longer match.
    if (m_entries.size() > kMaxShown) {
        m_entries.removeFirst();
        // `takeItem` hands the item over to the caller, so it must be deleted here.
        delete m_list->takeItem(0);
    }
    // Updates the count in the subtitle, and swaps the empty notice for the list when the first
    // entry arrives.
    render();
    if (m_expanded) scrollToEndAfterFrame();
}

void AppLogsCard::toggle() {
    m_expanded = !m_expanded;
    // Has to come before the scroll, which does nothing while the list is hidden.
    render();
    if (m_expanded) scrollToEndAfterFrame();
}

void AppLogsCard::render() {
    m_title->setText(tr_(QStringLiteral("common.logs_title")));
    m_subtitle->setText(trf_(QStringLiteral("common.logs_subtitle"),
                             {{QStringLiteral("count"), QString::number(m_entries.size())}}));
    m_arrow->setPixmap(Icons::pixmap(m_expanded ? kUp : kDown, Theme::textGrey, 22));
    m_copy->setToolTip(tr_(QStringLiteral("common.logs_copy")));
    m_send->setToolTip(tr_(QStringLiteral("common.logs_send")));
    m_save->setToolTip(tr_(QStringLiteral("common.logs_save")));
    m_send->setBusy(m_sending);
    m_empty->setText(tr_(QStringLiteral("common.logs_empty")));
    m_divider->setVisible(m_expanded);
    // While the card is open, exactly one of the list and the empty notice is visible; while it is
    // folded, neither is.
    m_list->setVisible(m_expanded && !m_entries.isEmpty());
    m_empty->setVisible(m_expanded && m_entries.isEmpty());
}

void AppLogsCard::scrollToEndAfterFrame() {
    // The zero timer waits for the event loop, giving the list a chance to lay out a new row
    // before the scroll bar's maximum is read. With the card as context, the call is dropped if
    // the card is destroyed first.
    QTimer::singleShot(0, this, [this] {
        // The card may have been folded, or its page hidden, since the timer was started.
        if (!m_list->isVisible()) return;
        QScrollBar *bar = m_list->verticalScrollBar();
        auto *anim = new QPropertyAnimation(bar, "value", this);
        anim->setDuration(200);
        anim->setEasingCurve(QEasingCurve::OutCubic);
        anim->setStartValue(bar->value());
        anim->setEndValue(bar->maximum());
        // The animation frees itself when it ends, so none pile up under the card.
        anim->start(QAbstractAnimation::DeleteWhenStopped);
    });
}

// Copies the entries the card holds, one per line, whether it is open or folded.
void AppLogsCard::copy() {
    QStringList lines;
    for (const LogEntry &e : std::as_const(m_entries))
        lines.append(e.formatted());
    Platform::desktop().setClipboardText(lines.join(QLatin1Char('\n')));
    Toast::show(this, tr_(QStringLiteral("common.logs_copied")), Durations::get().toastShort);
}

void AppLogsCard::chooseFileAndSave() {
    // One dialog at a time: a second click raises the open one. The dialog deletes itself on
    // close, which clears this QPointer, so the next click makes a new one.
    if (m_saveDialog) {
        m_saveDialog->raise();
        return;
    }
    // The log of the whole session, not only the entries on show; secrets
    // are masked as in the log on disk. The file is readable by its owner
    // only: a log still says where and when the user connected.
    auto *dialog = new QFileDialog(window(), tr_(QStringLiteral("common.logs_save")));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    // Added when the typed name has no extension, so "log" becomes "log.txt".
    dialog->setDefaultSuffix(QStringLiteral("txt"));
    dialog->setDirectory(QDir::homePath());
    dialog->selectFile(QStringLiteral("quelta-log-%1.txt")
                           .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"))));
    m_saveDialog = dialog;
    // The dialog belongs to the window and can outlive the card; with the card as context, the
    // slot is disconnected when the card goes.
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString &path) {
        // The buffer is read once the file is chosen, so entries logged while the dialog was open
        // can be included.
        const bool ok = AppLogService::saveTo(path, AppLogService::getBuffer());
        Toast::show(this, ok ? trf_(QStringLiteral("common.logs_saved"), {{QStringLiteral("path"), path}})
                             : tr_(QStringLiteral("common.logs_save_error")));
    });
    // Returns at once instead of blocking; the result arrives through the signal above.
    dialog->open();
}

QCoro::Task<void> AppLogsCard::send() {
    // A coroutine does not keep its object alive, so this pointer is needed to notice a card
    // destroyed during the wait.
    QPointer<AppLogsCard> self(this);
    if (m_sending) co_return;
    // Set before the first suspension so that a second call returns early, and before `render` so
    // that the button shows as busy.
    m_sending = true;
    render();
    const bool ok = co_await AppLogService::sendToBackend(QStringLiteral("manual"));
    // No member may be touched between the wait and this check.
    if (!self) co_return;
    m_sending = false;
    render();
    Toast::show(this,
                tr_(ok ? QStringLiteral("common.logs_sent") : QStringLiteral("common.logs_send_error")));
}

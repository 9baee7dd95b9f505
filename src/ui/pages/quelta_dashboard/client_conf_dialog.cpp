/*
 * Hands a client's configuration over to a phone, either as a QR code on the screen or as a .conf
 * file. Both paths get the text through fetch(), except that save() uses the text already held
 * while the code is shown. reveal() fills m_conf and the code view together and conceal() empties
 * both, so the code view answers whether anything is revealed. render() redraws from that,
 * m_loading and the message key, and is called after each change of them. Coroutines here can
 * outlive the dialog, so they check a QPointer after each wait.
 */
#include "pages/quelta_dashboard/client_conf_dialog.h"

#include "core/async.h"
#include "core/errors.h"
#include "core/private_file.h"
#include "core/qr_code.h"
#include "i18n/i18n.h"
#include "pages/quelta_dashboard/quelta_dialog_parts.h"
#include "pages/quelta_dashboard/quelta_ui.h"
#include "quelta/quelta_client_service.h"
#include "quelta/quelta_conf_file_name.h"
#include "support/app_log_service.h"
#include "utils/button_style.h"
#include "utils/theme.h"
#include "widgets/qr_code_view.h"
#include "widgets/spinner.h"

#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindowStateChangeEvent>

namespace {
const QString kTag = QStringLiteral("Quelta");
constexpr Icon kQrCode = static_cast<Icon>(0xF432);
constexpr Icon kSave = static_cast<Icon>(0xF193);

// The default source of the text. An exception from the service passes through the wait and is
// caught in fetch().
QCoro::Task<QString> fetchFromBackEnd(qint64 clientId) {
    const QueltaClientConf conf = co_await QueltaClientService::fetchClientConf(clientId);
    co_return conf.conf;
}

// Plain text, because the message can contain a file name chosen by the user and the name must
// appear as it is.
QLabel *note(QWidget *parent) {
    auto *l = new QLabel(parent);
    l->setWordWrap(true);
    l->setAlignment(Qt::AlignCenter);
    l->setTextFormat(Qt::PlainText);
    l->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(Theme::textGrey)));
    return l;
}
} // namespace

// An empty `fetch` falls back to the back end; a caller can pass its own function to supply the
// text from elsewhere.
ClientConfDialog::ClientConfDialog(QueltaClientRecord record, FetchConf fetch, QWidget *parent)
    : DialogCard(parent), m_record(std::move(record)),
      m_fetch(fetch ? std::move(fetch) : FetchConf(fetchFromBackEnd)) {
    setObjectName(QStringLiteral("clientConfDialog"));
    // Wide enough for both buttons' texts and a code a phone reads easily.
    setMinimumWidth(480);
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(22, 20, 22, 20);
    col->setSpacing(14);

    const auto head = QueltaDialogParts::header(this, kQrCode);
    m_title = head.title;
    m_subtitle = head.subtitle;
    m_close = head.close;
    col->addWidget(head.row);

    // The stage: the covered code (a lock and why), or the code itself.
    m_stage = new QStackedWidget(this);
    // The covered page is added first and the code page second; render() selects them by these
    // positions, 0 and 1.
    auto *covered = new QWidget(m_stage);
    auto *cv = new QVBoxLayout(covered);
    cv->setContentsMargins(12, 24, 12, 24);
    cv->setSpacing(12);
    cv->addStretch(1);
    cv->addWidget(Icons::label(Icon::lockOutline, Theme::brand, 48, covered), 0, Qt::AlignHCenter);
    m_hiddenNote = note(covered);
    cv->addWidget(m_hiddenNote);
    cv->addStretch(1);
    m_stage->addWidget(covered);
    auto *shown = new QWidget(m_stage);
    auto *sv = new QVBoxLayout(shown);
    sv->setContentsMargins(0, 0, 0, 0);
    sv->setSpacing(8);
    m_code = new QrCodeView(shown);
    sv->addWidget(m_code, 1);
    m_stage->addWidget(shown);
    m_stage->setMinimumHeight(300);
    col->addWidget(m_stage, 1);

    m_message = note(this);
    m_message->setObjectName(QStringLiteral("clientConfMessage"));
    // Room for two lines, so a hint or a file name is never cut.
    m_message->setMinimumHeight(2 * m_message->fontMetrics().lineSpacing() + 4);
    col->addWidget(m_message);

    auto *buttons = new QHBoxLayout();
    buttons->setSpacing(10);
    m_reveal = new QPushButton(this);
    m_reveal->setObjectName(QStringLiteral("clientConfReveal"));
    withFilledFocusRing(ButtonStyle::filled(Theme::brand)).apply(m_reveal);
    m_save = new QPushButton(this);
    m_save->setObjectName(QStringLiteral("clientConfSave"));
    m_save->setIcon(Icons::icon(kSave, Theme::brand, 18));
    withOutlineFocusRing(ButtonStyle::outlined(Theme::brand)).apply(m_save);
    for (QPushButton *b : {m_reveal, m_save}) {
        b->setCursor(Qt::PointingHandCursor);
        b->setMinimumHeight(42);
        buttons->addWidget(b, 1);
    }
    col->addLayout(buttons);

    // One button does both jobs, chosen by the state at the time of the click. Covering needs no
    // wait, while revealing starts a coroutine.
    connect(m_reveal, &QPushButton::clicked, this, [this] {
        if (m_loading) return;
        if (revealed())
            conceal();
        else
            launch(reveal());
    });
    // A second click while the file dialog is open is ignored, so m_fileDialog does not lose track
    // of the first one.
    connect(m_save, &QPushButton::clicked, this, [this] {
        if (!m_loading && !m_fileDialog) launch(save());
    });
    connect(m_close, &QToolButton::clicked, this, [this] { emit dismissed(); });
    render();
}

// The file dialog is a child of the main window and not of this dialog, so it would stay open
// after it. It has to be removed here.
ClientConfDialog::~ClientConfDialog() {
    wipe();
    if (m_fileDialog) m_fileDialog->deleteLater();
}

// There is no answer to collect: dismissed() is the one signal wired, and it finishes with
// nullopt. The bool just fills the type that run() asks for.
QCoro::Task<void> ClientConfDialog::open(QWidget *context, QueltaClientRecord record, FetchConf fetch) {
    auto *dialog = new ClientConfDialog(std::move(record), std::move(fetch));
    std::function<void(ClientConfDialog *, std::function<void(std::optional<bool>)>)> wire =
        [](ClientConfDialog *d, std::function<void(std::optional<bool>)> finish) {
            QObject::connect(d, &ClientConfDialog::dismissed, d, [finish] { finish(std::nullopt); });
        };
    co_await QueltaDialogParts::run<bool, ClientConfDialog>(context, dialog, wire);
}

QFileDialog *ClientConfDialog::fileDialog() const {
    return m_fileDialog;
}

// The code view is the single source for this state, so there is no separate flag that could
// disagree with the screen.
bool ClientConfDialog::revealed() const {
    return m_code->hasCode();
}

QString ClientConfDialog::suggestedFileName() const {
    return QueltaConfFileName::make(m_record.comments, m_record.vpnClientName);
}

void ClientConfDialog::wipe() {
    // Overwrite the text we own before letting it go (best effort: copies
    // the back end's reply made on the way are gone already).
    if (!m_conf.isEmpty() && !m_conf.isDetached()) m_conf = QString();
    // fill() on a shared string would first make its own copy and overwrite that, so the step
    // above lets go of a shared one instead. On an empty string both calls change nothing.
    m_conf.fill(QChar(u'\0'));
    m_conf.clear();
}

// The code has to go before render() runs, because render() asks revealed() which page to show.
void ClientConfDialog::conceal() {
    m_code->setCode(std::nullopt);
    wipe();
    render();
}

// Returns nullopt on failure or when the dialog is gone, and the text otherwise, even an empty
// one. While it waits, m_loading keeps both buttons disabled, so reveal and save cannot fetch at
// the same time.
QCoro::Task<std::optional<QString>> ClientConfDialog::fetch() {
    QPointer<ClientConfDialog> self(this);
    m_loading = true;
    m_messageKey = QStringLiteral("quelta.clients.phone.loading");
    render();
    std::optional<QString> conf;
    try {
        conf = co_await m_fetch(m_record.id);
    } catch (...) {
        // The reason only: the configuration never reaches the log.
        AppLogService::e(kTag, QStringLiteral("Client configuration for a phone failed"),
                         std::current_exception());
    }
    // The dialog may have been deleted during the wait, so no member may be touched before this
    // test. The catch block above uses none.
    if (!self) co_return std::nullopt;
    m_loading = false;
    // Success clears the "loading" message and leaves the next one to the caller.
    m_messageKey = conf ? QString() : QStringLiteral("quelta.clients.phone.load_failed");
    render();
    co_return conf;
}

// Each early return leaves the code covered: m_conf and the code view are set together at the end,
// once the text has proved usable.
QCoro::Task<void> ClientConfDialog::reveal() {
    QPointer<ClientConfDialog> self(this);
    std::optional<QString> conf = co_await fetch();
    if (!self || !conf) co_return;
    // fetch() counts a blank reply as a success, but a code made from it would be useless on a
    // phone, so it is reported as a failed load.
    if (conf->trimmed().isEmpty()) {
        m_messageKey = QStringLiteral("quelta.clients.phone.load_failed");
        render();
        co_return;
    }
    // The window went away while the text was coming: it stays covered.
    if (!m_watchedWindow || !m_watchedWindow->isVisible() || m_watchedWindow->isMinimized()) co_return;
    std::optional<QrCode> code = QrCode::encode(conf->toUtf8());
    // A QR code holds a limited number of bytes, so a long configuration can fail to encode
    // although it loaded well. It gets its own message.
    if (!code) {
        m_messageKey = QStringLiteral("quelta.clients.phone.too_long");
        render();
        co_return;
    }
    // Kept while the code is shown, so that a save in that time needs no second fetch.
    m_conf = *conf;
    m_code->setCode(std::move(code));
    m_messageKey = QStringLiteral("quelta.clients.phone.scan_hint");
    render();
}

// Ends as soon as the file dialog is open and does not wait for the choice. The writing starts
// from fileSelected; a cancel does not emit it, so nothing is fetched or written.
QCoro::Task<void> ClientConfDialog::save() {
    QPointer<ClientConfDialog> self(this);
    // Qt's own dialog, opened and not executed: no nested event loop, and
    // it looks the same on every desktop.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    auto *dialog =
        new QFileDialog(window(), tr_(QStringLiteral("quelta.clients.phone.save")),
                        QDir(folder.isEmpty() ? QDir::homePath() : folder).filePath(suggestedFileName()),
                        QStringLiteral("WireGuard (*.conf)"));
    dialog->setObjectName(QStringLiteral("clientConfFileDialog"));
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    // Its "replace?" question would run a nested event loop (a message box's
    // exec) under the client's flows; the file is replaced atomically instead.
    dialog->setOption(QFileDialog::DontConfirmOverwrite);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    // A name typed without an ending gets this one: "phone" is saved as "phone.conf".
    dialog->setDefaultSuffix(QStringLiteral("conf"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_fileDialog = dialog;
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString &path) {
        // The inner lambda captures nothing and takes its values as parameters, which are copied
        // into the coroutine's frame. Captures would belong to the temporary lambda, which is gone
        // by the time the fetch resumes.
        launch([](QPointer<ClientConfDialog> self, QString path) -> QCoro::Task<void> {
            // The shown text when there is one; otherwise fetched for this
            // save only and wiped right after.
            QString conf = self->m_conf;
            if (conf.isEmpty()) {
                std::optional<QString> fetched = co_await self->fetch();
                if (!self || !fetched) co_return;
                conf = *fetched;
            }
            self->writeTo(path, conf);
            // If the text still shares its buffer with m_conf, fill() makes a copy first, so the
            // text behind the shown code stays intact.
            conf.fill(QChar(u'\0'));
        }(QPointer<ClientConfDialog>(this), path));
    });
    dialog->open();
    co_return;
}

// The listener hears about both outcomes through saved(): the path on success, an empty string on
// failure. The message is drawn before the signal goes out.
void ClientConfDialog::writeTo(const QString &path, const QString &conf) {
    QString error;
    if (PrivateFile::write(path, conf.toUtf8(), &error)) {
        AppLogService::i(kTag, QStringLiteral("Client configuration saved to a file"));
        m_messageKey = QStringLiteral("quelta.clients.phone.saved");
        m_messageArg = QFileInfo(path).fileName();
        render();
        emit saved(path);
        return;
    }
    AppLogService::w(kTag, QStringLiteral("Client configuration could not be saved: ") + error);
    m_messageKey = QStringLiteral("quelta.clients.phone.save_failed");
    // A name left from an earlier successful save must not turn up in the failure message.
    m_messageArg.clear();
    render();
    emit saved(QString());
}

void ClientConfDialog::render() {
    m_title->setText(tr_(QStringLiteral("quelta.clients.phone.title")));
    m_subtitle->setText(m_record.vpnClientName);
    m_close->setToolTip(tr_(QStringLiteral("quelta.clients.close")));
    m_hiddenNote->setText(tr_(QStringLiteral("quelta.clients.phone.hidden_note")));
    m_stage->setCurrentIndex(revealed() ? 1 : 0);
    m_message->setVisible(!m_messageKey.isEmpty());
    // The file name is handed over with whatever key is set, so the messages need no separate
    // cases.
    m_message->setText(m_messageKey.isEmpty() ? QString()
                                              : trf_(m_messageKey, {{QStringLiteral("file"), m_messageArg}}));
    m_reveal->setText(tr_(revealed() ? QStringLiteral("quelta.clients.phone.conceal")
                                     : QStringLiteral("quelta.clients.phone.reveal")));
    m_reveal->setIcon(Icons::icon(revealed() ? Icon::eyeOff : Icon::eye, Qt::white, 18));
    m_reveal->setEnabled(!m_loading);
    m_save->setText(tr_(QStringLiteral("quelta.clients.phone.save")));
    m_save->setEnabled(!m_loading);
}

void ClientConfDialog::showEvent(QShowEvent *e) {
    DialogCard::showEvent(e);
    // The main window: hiding it to the tray or minimising it covers the
    // code again, so it is not left on a screen nobody is watching.
    QWidget *top = window();
    if (top != m_watchedWindow) {
        if (m_watchedWindow) m_watchedWindow->removeEventFilter(this);
        m_watchedWindow = top;
        if (top) top->installEventFilter(this);
    }
}

bool ClientConfDialog::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_watchedWindow && revealed()) {
        const bool hidden = event->type() == QEvent::Hide;
        // A change of window state also arrives on maximising or restoring, so the state itself is
        // tested as well.
        const bool minimised = event->type() == QEvent::WindowStateChange && m_watchedWindow->isMinimized();
        if (hidden || minimised) conceal();
    }
    // The filter just watches: the event goes on to the base class, and the window is hidden or
    // minimised as usual.
    return DialogCard::eventFilter(watched, event);
}

void ClientConfDialog::changeEvent(QEvent *e) {
    // The message is stored as a key and not as finished text, so it changes language along with
    // the buttons.
    if (e->type() == QEvent::LanguageChange) render();
    DialogCard::changeEvent(e);
}

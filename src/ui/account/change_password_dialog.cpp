/*
 * Asks for the current password and a new one typed twice, checks them locally and has UserService
 * make the change. One class serves both rule sets: the build helpers pick widgets by Rules, and
 * _save() picks the checks. State is kept as message keys and a busy flag, which render() turns
 * into labels and enabled buttons, so a language change can redraw it. The two static openers put
 * the dialog in a ModalOverlay, hand that overlay back through setOverlay() and wait for its
 * result, where true reports a changed password.
 */
#include "account/change_password_dialog.h"

#include "account/sign_out.h"
#include "account/user_service.h"
#include "core/async.h"
#include "core/errors.h"
#include "i18n/i18n.h"
#include "utils/arrow_focus.h"
#include "utils/button_style.h"
#include "utils/i18n_bind.h"
#include "utils/theme.h"
#include "widgets/busy_button.h"
#include "widgets/icons.h"
#include "widgets/modal.h"
#include "widgets/toast.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
const QString kPw = QStringLiteral("zorvik.user_data.password_modal.");
}

ChangePasswordDialog::ChangePasswordDialog(Rules rules, QColor accent, QWidget *parent)
    : QWidget(parent), m_rules(rules), m_accent(std::move(accent)) {
    setObjectName(QStringLiteral("ChangePasswordDialog"));
    // A QWidget subclass paints a style sheet background only with this attribute. The rule below
    // selects by object name, so the name and the selector must stay the same.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#ChangePasswordDialog { background: white; border-radius: 16px; }"));
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(22, 18, 22, 18);
    v->setSpacing(6);
    v->addLayout(buildTitleRow());
    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("passwordError"));
    m_error->setWordWrap(true);
    m_error->setStyleSheet(
        rules == Rules::simple
            ? QStringLiteral("color: #b91c1c; background: #fff1f2; border: 1px solid #fecaca; "
                             "border-radius: 8px; padding: 6px 8px;")
            : QStringLiteral("color: #b91c1c;"));
    m_error->hide();
    v->addWidget(m_error);
    // render() and fieldError() find the error labels by position, and passwordField() appends
    // them, so the three calls must stay in the order 0, 1, 2.
    m_current = passwordField(kPw + QStringLiteral("current_label"), v, 0);
    m_new = passwordField(kPw + QStringLiteral("new_label"), v, 1);
    m_repeat = passwordField(kPw + QStringLiteral("repeat_label"), v, 2);
    // Enter walks through the fields and saves from the last one. The tab focus reason makes a
    // line edit select its text, so typing replaces it.
    connect(m_current, &QLineEdit::returnPressed, m_new, [this] { m_new->setFocus(Qt::TabFocusReason); });
    connect(m_new, &QLineEdit::returnPressed, m_repeat, [this] { m_repeat->setFocus(Qt::TabFocusReason); });
    connect(m_repeat, &QLineEdit::returnPressed, this, [this] {
        if (!m_busy) launch(_save());
    });
    addHints(v);
    v->addSpacing(6);
    v->addLayout(buildButtonRow());
    // Registered after the fields and buttons are built, because render() uses the error labels
    // and the save button without null checks.
    I18nBind::onLanguageChange(this, [this] { render(); });
    setFocusProxy(m_current);
}

// The lock, the title and (for the simple rules) the close button.
QHBoxLayout *ChangePasswordDialog::buildTitleRow() {
    auto *titleRow = new QHBoxLayout;
    titleRow->addWidget(Icons::label(Icon::lockOutline, m_accent, 22, this));
    auto *title = new QLabel(this);
    Theme::setPointSize(title, 13, true);
    I18nBind::text(title, QStringLiteral("zorvik.user_data.hero.password_button"));
    titleRow->addWidget(title, 1);
    // The section's dialog gets a cancel button in buildButtonRow() instead. Finishing with false
    // makes openSimple() return false.
    if (m_rules == Rules::simple) {
        auto *close = new QToolButton(this);
        close->setObjectName(QStringLiteral("closeButton"));
        close->setProperty("kind", "icon");
        close->setIcon(Icons::icon(Icon::close, QColor(0x4B, 0x55, 0x63), 20));
        close->setFocusPolicy(Qt::StrongFocus);
        I18nBind::toolTipAndName(close, QStringLiteral("a11y.close"));
        connect(close, &QToolButton::clicked, this, [this] {
            if (m_overlay) m_overlay->finish(false);
        });
        titleRow->addWidget(close);
    }
    return titleRow;
}

// What a new password needs, and that a change signs out.
void ChangePasswordDialog::addHints(QVBoxLayout *v) {
    if (m_rules == Rules::section) {
        auto *h1 = new QLabel(this);
        h1->setWordWrap(true);
        h1->setStyleSheet(QStringLiteral("color: #6b7280; font-size: 9pt;"));
        I18nBind::text(h1, kPw + QStringLiteral("hint_min"));
        v->addWidget(h1);
    }
    auto *h2 = new QLabel(this);
    h2->setWordWrap(true);
    h2->setStyleSheet(QStringLiteral("color: #6b7280; font-size: 9pt;"));
    I18nBind::text(h2, kPw + QStringLiteral("hint_logout_after_change"));
    v->addWidget(h2);
}

// Cancel (for the section's rules) and save, at the right.
QHBoxLayout *ChangePasswordDialog::buildButtonRow() {
    auto *row = new QHBoxLayout;
    row->addStretch();
    // With the simple rules m_cancel stays null, which is why render() tests it before use.
    if (m_rules == Rules::section) {
        m_cancel = new QPushButton(this);
        m_cancel->setObjectName(QStringLiteral("cancelButton"));
        m_cancel->setProperty("kind", "text");
        withOutlineFocusRing(ButtonStyle{.foreground = m_accent, .radius = 8, .minHeight = 36})
            .apply(m_cancel);
        I18nBind::text(m_cancel, kPw + QStringLiteral("cancel"));
        connect(m_cancel, &QPushButton::clicked, this, [this] {
            if (m_overlay && !m_busy) m_overlay->finish(false);
        });
        ArrowFocus::install(m_cancel);
        row->addWidget(m_cancel);
    }
    m_saveButton = new BusyButton(this);
    m_saveButton->setObjectName(QStringLiteral("savePasswordButton"));
    auto ss = withFilledFocusRing(ButtonStyle::filled(m_accent));
    ss.minHeight = 36;
    ss.apply(m_saveButton);
    m_saveButton->bindLabel(kPw + QStringLiteral("save"));
    // No busy test is needed here: _save() returns at once while a change is running.
    connect(m_saveButton, &QPushButton::clicked, this, [this] { launch(_save()); });
    ArrowFocus::install(m_saveButton);
    row->addWidget(m_saveButton);
    return row;
}

// Adds a label, the masked edit with its eye button, and a hidden error label to the layout. The
// index only forms the object name, such as password_1; the error label's position comes from the
// order of the calls.
QLineEdit *ChangePasswordDialog::passwordField(const QString &labelKey, QVBoxLayout *into, int index) {
    auto *label = new QLabel(this);
    label->setStyleSheet(QStringLiteral("color: #374151;"));
    I18nBind::text(label, labelKey);
    into->addWidget(label);
    auto *row = new QHBoxLayout;
    auto *edit = new QLineEdit(this);
    label->setBuddy(edit);
    edit->setObjectName(QStringLiteral("password_%1").arg(index));
    edit->setEchoMode(QLineEdit::Password);
    edit->addAction(Icons::icon(Icon::lockOutline, Theme::textGrey, 18), QLineEdit::LeadingPosition);
    ArrowFocus::install(edit);
    row->addWidget(edit, 1);
    auto *eye = new QToolButton(this);
    eye->setProperty("kind", "icon");
    eye->setFocusPolicy(Qt::StrongFocus);
    eye->setIcon(Icons::icon(Icon::eye, Theme::textGrey, 18));
    I18nBind::toolTipAndName(eye, QStringLiteral("login.show_password"));
    // The echo mode itself is the state: masked turns to plain text and back, and the icon
    // follows. Both captured widgets are children of the dialog, the connection's context.
    connect(eye, &QToolButton::clicked, this, [edit, eye] {
        const bool show = edit->echoMode() == QLineEdit::Password;
        edit->setEchoMode(show ? QLineEdit::Normal : QLineEdit::Password);
        eye->setIcon(Icons::icon(show ? Icon::eyeOff : Icon::eye, Theme::textGrey, 18));
    });
    // Collected so that render() can disable the eye buttons while a change is running.
    m_eyes.append(eye);
    row->addWidget(eye);
    into->addLayout(row);
    auto *err = new QLabel(this);
    err->setStyleSheet(QStringLiteral("color: #b91c1c; font-size: 9pt;"));
    err->hide();
    into->addWidget(err);
    m_fieldErrors.append(err);
    return edit;
}

// Called by the openers once the overlay exists. Until then m_overlay is null, and cancel, close
// and a successful save have nothing to finish.
void ChangePasswordDialog::setOverlay(ModalOverlay *overlay) {
    m_overlay = overlay;
}

// Tests isHidden() and not isVisible(), so a message that is set counts even while the dialog
// itself is not on screen.
QString ChangePasswordDialog::errorText() const {
    return m_error->isHidden() ? QString() : m_error->text();
}
// The index must be 0, 1 or 2, for the current, new and repeated password; it is not checked.
QString ChangePasswordDialog::fieldError(int index) const {
    return m_fieldErrors[index]->isHidden() ? QString() : m_fieldErrors[index]->text();
}

// Rebuilds each message from its key, so it can run at any time after construction, also on a
// language change. An empty key hides its label. The failure reason is inserted as it was
// received, only the sentence around it is translated.
void ChangePasswordDialog::render() {
    for (int i = 0; i < 3; ++i) {
        m_fieldErrors[i]->setVisible(!m_fieldErrorKeys[i].isEmpty());
        m_fieldErrors[i]->setText(m_fieldErrorKeys[i].isEmpty() ? QString() : tr_(m_fieldErrorKeys[i]));
    }
    QString err;
    if (!m_errorKey.isEmpty())
        err = m_errorReason.isEmpty() ? tr_(m_errorKey)
                                      : trf_(m_errorKey, {{QStringLiteral("error"), m_errorReason}});
    m_error->setText(err);
    m_error->setVisible(!err.isEmpty());
    m_saveButton->setBusy(m_busy);
    if (m_cancel) m_cancel->setEnabled(!m_busy);
    for (auto *eye : m_eyes)
        eye->setEnabled(!m_busy);
}

// Checks the input, then sends the change and finishes the overlay with true. Each early exit
// after a failed check or a refused change calls render() first, so the dialog shows the new
// messages and can be used again.
QCoro::Task<void> ChangePasswordDialog::_save() {
    if (m_busy) co_return;
    // Copies taken before the wait, untrimmed, so spaces count as part of a password.
    const QString current = m_current->text();
    const QString next = m_new->text();
    const QString repeat = m_repeat->text();
    m_fieldErrorKeys = {QString(), QString(), QString()};
    m_errorKey.clear();
    m_errorReason.clear();
    // Here each field gets its own message and all of them show together. With current empty, new
    // "abcdefg" (7) and repeat "abc", the keys are current_required, new_min_length and
    // repeat_mismatch.
    if (m_rules == Rules::section) {
        if (current.isEmpty()) m_fieldErrorKeys[0] = kPw + QStringLiteral("current_required");
        if (next.isEmpty())
            m_fieldErrorKeys[1] = kPw + QStringLiteral("new_required");
        else if (next.size() < 8)
            m_fieldErrorKeys[1] = kPw + QStringLiteral("new_min_length");
        if (repeat.isEmpty())
            m_fieldErrorKeys[2] = kPw + QStringLiteral("repeat_required");
        else if (repeat != next)
            m_fieldErrorKeys[2] = kPw + QStringLiteral("repeat_mismatch");
        if (!m_fieldErrorKeys[0].isEmpty() || !m_fieldErrorKeys[1].isEmpty() ||
            !m_fieldErrorKeys[2].isEmpty()) {
            render();
            co_return;
        }
    } else {
        // Here only the first failing check is reported. New "abc" with repeat "abd" gives the
        // mismatch message; "abc" twice gets past that and fails the minimum of 6. An empty repeat
        // also counts as a mismatch.
        if (current.isEmpty() || next.isEmpty())
            m_errorKey = QStringLiteral("zorvik.user_data.change_pass_fields_required");
        else if (next != repeat)
            m_errorKey = kPw + QStringLiteral("repeat_mismatch");
        else if (next.size() < 6)
            m_errorKey = QStringLiteral("zorvik.user_data.change_pass_min_6");
        if (!m_errorKey.isEmpty()) {
            render();
            co_return;
        }
    }

    // The dialog may be destroyed during the wait, so members are touched afterwards only when
    // this pointer is still set.
    QPointer<ChangePasswordDialog> self(this);
    m_busy = true;
    render();
    bool changed = false;
    try {
        changed = co_await UserService::changePassword(current, next);
    } catch (...) {
        if (!self) co_return;
        m_busy = false;
        m_errorKey = kPw + QStringLiteral("error_with_reason");
        // The leading :: picks the free function; without it the member errorText(), which takes
        // no argument, would be found and the call would not compile.
        m_errorReason = ::errorText(std::current_exception());
        render();
        co_return;
    }
    if (!self) co_return;
    // A plain false carries no reason, so the generic message is used. Exceptions take the branch
    // above, with their text.
    if (!changed) {
        m_busy = false;
        m_errorKey = kPw + QStringLiteral("error_generic");
        render();
        co_return;
    }
    // The busy flag stays set, so no second change can start while the overlay closes.
    if (m_overlay) m_overlay->finish(true);
}

QCoro::Task<void> ChangePasswordDialog::openForSection(QWidget *context) {
    QPointer<QWidget> ctx(context);
    auto *dialog = new ChangePasswordDialog(Rules::section, Theme::brand);
    ModalOverlay::Options o;
    o.maxWidth = 440;
    auto *overlay = ModalOverlay::open(context, dialog, o);
    // Has to follow open(), which produces the overlay, and come before the wait, or the dialog
    // could not finish it.
    dialog->setOverlay(overlay);
    dialog->currentField()->setFocus(Qt::OtherFocusReason);
    // From here on the dialog is not used again. An invalid or false answer ends without signing
    // out.
    const QVariant answer = co_await overlay->result();
    if (!answer.isValid() || !answer.toBool()) co_return;
    // The password changed: the session ends here.
    if (ctx) Toast::show(ctx, tr_(QStringLiteral("zorvik.user_data.password_modal.success_logout")));
    // Runs even when the context widget is gone; only the toast depends on it.
    co_await SignOut::runThenLogin();
}

QCoro::Task<bool> ChangePasswordDialog::openSimple(QWidget *context, QColor accent) {
    auto *dialog = new ChangePasswordDialog(Rules::simple, accent);
    ModalOverlay::Options o;
    o.maxWidth = 440;
    auto *overlay = ModalOverlay::open(context, dialog, o);
    dialog->setOverlay(overlay);
    dialog->currentField()->setFocus(Qt::OtherFocusReason);
    // Leaves the session alone and only reports the outcome; an invalid answer counts as false.
    const QVariant answer = co_await overlay->result();
    co_return answer.isValid() && answer.toBool();
}

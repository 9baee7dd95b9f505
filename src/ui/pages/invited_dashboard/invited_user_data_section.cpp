/*
 * Lets an invited user view and edit their profile and change their password. The constructor
 * builds the form and launches _loadProfile(), which fills the fields and then tells the owner
 * through m_onLoaded. Saving and loading report their results by setting _errorText or
 * _successText and calling render(), which maps those members onto the two banners and the busy
 * button. A changed password ends in a sign-out and a move to the login page. The coroutines test
 * a QPointer to the section after awaiting, before they use its members.
 */
#include "pages/invited_dashboard/invited_user_data_section.h"

#include "account/change_password_dialog.h"
#include "account/sign_out.h"
#include "core/async.h"
#include "core/errors.h"
#include "core/http.h"
#include "dashboard/veldra_ui.h"
#include "i18n/i18n.h"
#include "invited/invited_service.h"
#include "pages/invited_dashboard/invited_dashboard_flows.h"
#include "pages/invited_dashboard/invited_ui.h"
#include "support/app_log_service.h"
#include "utils/arrow_focus.h"
#include "utils/button_style.h"
#include "utils/i18n_bind.h"
#include "utils/theme.h"
#include "widgets/busy_button.h"
#include "widgets/icons.h"
#include "widgets/toast.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
const QString kInvitedUserDataTag = QStringLiteral("Invited");
const QColor kAccent{0x0E, 0xA2, 0xBD};

// Left moves the focus back, like Up: the form is one column.
class LeftArrowFocus : public QObject {
public:
    using QObject::QObject;
    // Returning true swallows the key, and false lets the widget handle it as usual. Combinations
    // with a modifier, such as Shift+Left for selecting text, are left alone.
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() != QEvent::KeyPress) return false;
        auto *key = static_cast<QKeyEvent *>(event);
        auto *w = qobject_cast<QWidget *>(watched);
        if (key->key() == Qt::Key_Left && key->modifiers() == Qt::NoModifier && w) {
            // In a text field Left must still move the cursor: at position 3 it goes to 2, and
            // only at position 0 does the focus move.
            if (auto *edit = qobject_cast<QLineEdit *>(w); edit && edit->cursorPosition() > 0) return false;
            // The form is one column: the control to the left is the one above.
            QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
            // sendEvent() delivers at once, so an event on the stack is enough. The Up key passes
            // through this same filter untouched, so there is no recursion.
            QCoreApplication::sendEvent(w, &up);
            return true;
        }
        return false;
    }
};

QLineEdit *field(QWidget *parent, QVBoxLayout *into, const QString &labelKey, const QString &suffix = {}) {
    auto *label = new QLabel(parent);
    Theme::setPointSize(label, 9, true);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(Theme::textGrey)));
    // The label cannot simply be bound to its key because of the suffix, such as the " *" of the
    // email field. The lambda outlives this function and therefore captures the key and suffix by
    // value.
    I18nBind::onLanguageChange(label, [label, labelKey, suffix] { label->setText(tr_(labelKey) + suffix); });
    label->setText(tr_(labelKey) + suffix);
    into->addWidget(label);
    auto *edit = new QLineEdit(parent);
    label->setBuddy(edit); // a screen reader names the field by its label
    edit->setMinimumHeight(36);
    into->addWidget(edit);
    return edit;
}

// Starts hidden, and render() shows it when there is a text for it.
QLabel *banner(QWidget *parent, const QString &background, const QColor &ink) {
    auto *l = new QLabel(parent);
    l->setWordWrap(true);
    l->setStyleSheet(QStringLiteral("background: %1; color: %2; border-radius: 8px; padding: 8px 12px;")
                         .arg(background, Theme::css(ink)));
    l->hide();
    return l;
}
} // namespace

InvitedUserDataSection::InvitedUserDataSection(std::function<void()> onLoaded, QWidget *parent)
    : QWidget(parent), m_onLoaded(std::move(onLoaded)) {
    setObjectName(QStringLiteral("invitedUserDataSection"));
    build();
    render();
    launch(_loadProfile());
}

void InvitedUserDataSection::build() {
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(12, 12, 12, 12);
    // The content sits in a widget of its own so that render() can hide it as a whole while the
    // section itself stays in place.
    m_body = new QWidget(this);
    outer->addWidget(m_body);
    outer->addStretch(1);
    auto *col = new QVBoxLayout(m_body);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(12);

    // 1. Header.
    col->addWidget(InvitedUi::headerCard(m_body, Icon::account, QStringLiteral("zorvik.user_data.title"),
                                         QStringLiteral("zorvik.user_data.subtitle")));

    // 2. The form.
    auto *form = VeldraUi::card(m_body);
    auto *fv = new QVBoxLayout(form);
    fv->setContentsMargins(18, 16, 18, 18);
    fv->setSpacing(6);
    m_error = banner(form, QStringLiteral("#FEE2E2"), QColor(0x99, 0x1B, 0x1B));
    m_error->setObjectName(QStringLiteral("invitedUserDataError"));
    m_success = banner(form, QStringLiteral("#DCFCE7"), QColor(0x16, 0x65, 0x34));
    m_success->setObjectName(QStringLiteral("invitedUserDataSuccess"));
    fv->addWidget(m_error);
    fv->addWidget(m_success);

    m_username = field(form, fv, QStringLiteral("zorvik.user_data.username"));
    // The username is shown but cannot be edited: it takes no focus, is left out of the arrow-key
    // loop below, and _saveProfile() does not send it.
    m_username->setReadOnly(true);
    m_username->setFocusPolicy(Qt::NoFocus);
    m_username->addAction(Icons::icon(Icon::lock, Theme::textGrey, 18), QLineEdit::TrailingPosition);
    m_username->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; }")
                                  .arg(Theme::css(Theme::tileGrey), Theme::css(Theme::textGrey)));
    m_first = field(form, fv, QStringLiteral("zorvik.user_data.fields.first_name"));
    m_last = field(form, fv, QStringLiteral("zorvik.user_data.fields.last_name"));
    m_email = field(form, fv, QStringLiteral("login.email_label"), QStringLiteral(" *"));
    m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    // One filter object serves the three fields, as it keeps no state; the section is its parent
    // and deletes it.
    auto *left = new LeftArrowFocus(this);
    for (QLineEdit *e : {m_first, m_last, m_email}) {
        ArrowFocus::install(e);
        e->installEventFilter(left);
    }
    // Return in the email field does the same as the update button. If both fire, the _saving test
    // in _saveProfile() lets one through.
    connect(m_email, &QLineEdit::returnPressed, this, [this] { launch(_saveProfile()); });

    fv->addSpacing(10);
    m_update = new BusyButton(form);
    m_update->setObjectName(QStringLiteral("invitedUpdateButton"));
    m_update->bindLabel(QStringLiteral("zorvik.user_data.buttons.update"));
    withFilledFocusRing(ButtonStyle::filled(kAccent)).apply(m_update);
    connect(m_update, &QPushButton::clicked, this, [this] { launch(_saveProfile()); });
    fv->addWidget(m_update);
    m_password = new QPushButton(form);
    m_password->setObjectName(QStringLiteral("invitedPasswordButton"));
    m_password->setIcon(Icons::icon(Icon::lockOutline, kAccent, 18));
    I18nBind::text(m_password, QStringLiteral("zorvik.user_data.password_modal.title"));
    withOutlineFocusRing(ButtonStyle::outlined(kAccent)).apply(m_password);
    connect(m_password, &QPushButton::clicked, this, [this] { launch(_openChangePassword()); });
    fv->addWidget(m_password);
    col->addWidget(form);
}

// The two banners are set independently, and an empty optional both hides its banner and clears
// the old text.
void InvitedUserDataSection::render() {
    // Nothing while loading: the dashboard's loader covers the section.
    m_body->setVisible(!_loading);
    m_error->setVisible(_errorText.has_value());
    m_error->setText(_errorText.value_or(QString()));
    m_success->setVisible(_successText.has_value());
    m_success->setText(_successText.value_or(QString()));
    m_update->setBusy(_saving);
}

// A failed fetch is logged and leaves profile empty, which then selects the error branch. Either
// way loading ends and the owner is told, so a failure cannot leave the owner waiting.
QCoro::Task<void> InvitedUserDataSection::_loadProfile() {
    QPointer<InvitedUserDataSection> self(this);
    std::optional<QJsonObject> profile;
    try {
        profile = co_await InvitedService::fetchProfile();
    } catch (...) {
        AppLogService::e(kInvitedUserDataTag, QStringLiteral("Profile load failed"),
                         std::current_exception());
    }
    if (!self) co_return;
    if (profile) {
        // A member from which no text can be read gives an empty field instead of stopping the
        // load.
        auto text = [&](const char *member) {
            return json::asText(profile->value(QLatin1String(member))).value_or(QString());
        };
        m_username->setText(text("username"));
        m_first->setText(text("first_name"));
        m_last->setText(text("last_name"));
        m_email->setText(text("email"));
    } else {
        _errorText = tr_(QStringLiteral("zorvik.user_data.load_error"));
    }
    _loading = false;
    render();
    // Called last, once the fields and banners are up to date. The callback may be empty, and
    // calling an empty std::function would throw.
    if (m_onLoaded) m_onLoaded();
}

// Email is the one required field; the names may be sent empty. Input is checked before _saving is
// set, so a refused form does not leave the button busy.
QCoro::Task<void> InvitedUserDataSection::_saveProfile() {
    QPointer<InvitedUserDataSection> self(this);
    if (_saving) co_return;
    // Trimming comes before the test, so an email of spaces alone counts as missing.
    const QString email = m_email->text().trimmed();
    if (email.isEmpty()) {
        _successText.reset();
        _errorText = tr_(QStringLiteral("zorvik.user_data.validation.required"));
        render();
        co_return;
    }
    // Set before the await, so that a second click or Return during the save ends at the test
    // above. Old messages are cleared at the same time.
    _saving = true;
    _errorText.reset();
    _successText.reset();
    render();
    // The outcome is kept in a local until self has been tested, since the handlers may run after
    // the section is gone.
    std::optional<QString> error;
    try {
        co_await InvitedService::updateProfile(email, m_first->text().trimmed(), m_last->text().trimmed());
    } catch (const EmailExistsException &) {
        // This handler has to stand before the general one, as the first that matches is taken. It
        // names the trimmed address that was sent.
        error = trf_(QStringLiteral("zorvik.user_data.email_exists"), {{"email", email}});
    } catch (...) {
        AppLogService::e(kInvitedUserDataTag, QStringLiteral("Profile update failed"),
                         std::current_exception());
        error = tr_(QStringLiteral("zorvik.user_data.save_error"));
    }
    if (!self) co_return;
    _saving = false;
    if (error)
        _errorText = error;
    else
        _successText = tr_(QStringLiteral("zorvik.user_data.save_success"));
    render();
}

// Nothing happens if the dialog closes without a change. After a change the user is signed out,
// and the toast says so before the sign-out starts.
QCoro::Task<void> InvitedUserDataSection::_openChangePassword() {
    QPointer<InvitedUserDataSection> self(this);
    const bool changed = co_await ChangePasswordDialog::openSimple(this, kAccent);
    if (!changed || !self) co_return;
    // The toast is given the window and not this section, which is about to be left.
    Toast::show(window(), tr_(QStringLiteral("zorvik.user_data.password_modal.success_logout")));
    // The shared log-out, as the top bar's: a connect under way stops first,
    // and nothing brings the tunnel back once it has gone down.
    const bool removed = co_await SignOut::run();
    if (!self) co_return;
    // When run() returns false, the login page is opened with a notice that the sign-out is
    // incomplete. Otherwise the goToLogin hook is used, and it is tested first because it may not
    // be set.
    if (!removed)
        SignOut::toLogin(SignOut::kSignOutIncompleteNotice);
    else if (InvitedDashboardFlows::hooks().goToLogin)
        InvitedDashboardFlows::hooks().goToLogin();
}

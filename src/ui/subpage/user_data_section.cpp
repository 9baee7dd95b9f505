/*
 * Shows a user's personal data as an editable form and runs the password-change dialog. The form
 * is built once; after that the state lives in a few flags and in the map of inputs, and render()
 * copies it to the widgets. A load fills the inputs and takes a snapshot, edits are compared with
 * that snapshot to decide whether there is something to save, and a successful save loads again to
 * take a new one. The dialog also changes its state first and then calls render(), and it reports
 * its outcome through its modal overlay, whose result the static openers await.
 */
#include "subpage/user_data_section.h"

#include "account/auth_service.h"
#include "account/sign_out.h"
#include "app/tunnel_hooks.h"
#include "core/async.h"
#include "core/errors.h"
#include "i18n/i18n.h"
#include "pages/login_page.h"
#include "support/app_log_service.h"
#include "utils/arrow_focus.h"
#include "utils/button_style.h"
#include "utils/i18n_bind.h"
#include "utils/theme.h"
#include "widgets/app_error_banner.h"
#include "widgets/busy_button.h"
#include "widgets/icons.h"
#include "widgets/modal.h"
#include "widgets/screen_stack.h"
#include "widgets/toast.h"

#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
const QString kUserDataTag = QStringLiteral("UserData");
const QString kFieldsPrefix = QStringLiteral("zorvik.user_data.fields.");

// name, label key suffix, snapshot key, autofill hint
struct FieldDef {
    // The key in m_fields and m_fieldErrors, and part of the object name: "first" gives
    // field_first. The label below is appended to kFieldsPrefix, so "first_name" gives
    // zorvik.user_data.fields.first_name.
    const char *name;
    const char *label;
    bool editable;
};
// build() passes the length of each array as a literal 4, so a new entry also means changing that
// call, the snapshot keys and the Enter order.
const FieldDef kIdentity[] = {{"first", "first_name", true},
                              {"last", "last_name", true},
                              {"phone", "phone", true},
                              {"dni", "dni", true}};
const FieldDef kAddress[] = {{"addr", "address", true},
                             {"city", "city", true},
                             {"prov", "province", true},
                             {"country", "country", false}};
// Each key must be registered in m_fields by build(), because snapshot() uses the lookup without a
// check. The e-mail is not among them and plays no part in change detection.
const QStringList kSnapshotKeys{QStringLiteral("first"), QStringLiteral("last"),   QStringLiteral("phone"),
                                QStringLiteral("dni"),   QStringLiteral("addr"),   QStringLiteral("city"),
                                QStringLiteral("prov"),  QStringLiteral("country")};

// The #name selector keeps the border and radius on the card itself, without passing them to the
// labels and inputs inside. WA_StyledBackground makes the plain QWidget paint that style.
QWidget *cardWidget(const QString &name, QWidget *parent) {
    auto *w = new QWidget(parent);
    w->setObjectName(name);
    w->setAttribute(Qt::WA_StyledBackground);
    w->setStyleSheet(
        QStringLiteral("#%1 { background: white; border: 1px solid #e5e7eb; border-radius: 16px; }")
            .arg(name));
    return w;
}
} // namespace

// build() must come before render(), which uses the body, the save button and the error labels
// without checking them. onLoaded may be empty; otherwise it runs at the end of each load that
// this widget outlives, failed ones included.
UserDataSection::UserDataSection(QString service, std::function<void()> onLoaded, bool sideBySide,
                                 QWidget *parent)
    : QWidget(parent), m_service(std::move(service)), m_onLoaded(std::move(onLoaded)),
      m_sideBySide(sideBySide) {
    setObjectName(QStringLiteral("UserDataSection"));
    build();
    render();
    I18nBind::onLanguageChange(this, [this] { render(); });
    // After the first frame.
    QPointer<UserDataSection> self(this);
    QTimer::singleShot(0, this, [this] { launch(_load(false)); });
}

QPushButton *UserDataSection::passwordButton() const {
    return m_passwordButton;
}

// Creates the widgets first and places them last, so both layouts can use the same objects. The
// inputs must be in m_fields before the Enter chain is connected, because the chain looks them up
// by name.
void UserDataSection::build() {
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // The slot is outside m_body, so a banner keeps its place above the form and is not hidden
    // with it.
    m_bannerSlot = new QVBoxLayout;
    outer->addLayout(m_bannerSlot);
    m_body = new QWidget(this);
    outer->addWidget(m_body);
    outer->addStretch();

    // Summary card.
    auto *summary = cardWidget(QStringLiteral("userSummary"), m_body);
    auto *sh = new QHBoxLayout(summary);
    sh->setContentsMargins(16, 14, 16, 14);
    sh->setSpacing(12);
    auto *person = new QLabel(summary);
    person->setFixedSize(44, 44);
    person->setAlignment(Qt::AlignCenter);
    person->setPixmap(Icons::pixmap(Icon::account, Theme::brand, 26));
    person->setStyleSheet(
        QStringLiteral("background: rgba(14,162,189,0.10); border-radius: 12px; border: none;"));
    sh->addWidget(person);
    auto *sv = new QVBoxLayout;
    sv->setSpacing(4);
    m_email = new QLabel(summary);
    m_email->setObjectName(QStringLiteral("userEmail"));
    m_email->setStyleSheet(QStringLiteral("font-weight: 600; border: none;"));
    sv->addWidget(m_email);
    auto *pillRow = new QHBoxLayout;
    m_plan = new QLabel(summary);
    m_plan->setObjectName(QStringLiteral("userPlan"));
    m_plan->setStyleSheet(
        QStringLiteral("color: %1; background: rgba(14,162,189,0.12); border-radius: 9px; padding: 2px 10px; "
                       "border: none; font-weight: 600;")
            .arg(Theme::css(Theme::brand)));
    pillRow->addWidget(Icons::label(Icon::premium, Theme::brand, 16, summary));
    pillRow->addWidget(m_plan);
    pillRow->addStretch();
    sv->addLayout(pillRow);
    sh->addLayout(sv, 1);
    m_passwordButton = new QPushButton(summary);
    m_passwordButton->setObjectName(QStringLiteral("passwordButton"));
    auto ps = withOutlineFocusRing(ButtonStyle::outlined(Theme::brand, 1.2));
    ps.minHeight = 34;
    ps.apply(m_passwordButton);
    m_passwordButton->setIcon(Icons::icon(Icon::lockOutline, Theme::brand, 18));
    I18nBind::text(m_passwordButton, QStringLiteral("zorvik.user_data.hero.password_button"));
    connect(m_passwordButton, &QPushButton::clicked, this, [this] { openPasswordDialog(); });
    sh->addWidget(m_passwordButton);

    // Makes a card with a title and, for each definition, a caption, an input and an error label.
    // Input and error label are stored under the same name, which is how validate() finds the
    // label that goes with an input.
    auto makeGroup = [this](const QString &titleKey, const FieldDef *defs, int n, const QString &name) {
        auto *group = cardWidget(name, m_body);
        auto *gv = new QVBoxLayout(group);
        gv->setContentsMargins(16, 14, 16, 16);
        gv->setSpacing(6);
        auto *title = new QLabel(group);
        title->setStyleSheet(QStringLiteral("font-weight: 700; border: none;"));
        Theme::setPointSize(title, 11, true);
        I18nBind::text(title, titleKey);
        gv->addWidget(title);
        for (int i = 0; i < n; ++i) {
            const QString fname = QString::fromLatin1(defs[i].name);
            auto *label = new QLabel(group);
            label->setStyleSheet(QStringLiteral("color: #374151; border: none;"));
            I18nBind::text(label, kFieldsPrefix + QString::fromLatin1(defs[i].label));
            gv->addWidget(label);
            auto *edit = new QLineEdit(group);
            edit->setObjectName(QStringLiteral("field_") + fname);
            edit->setReadOnly(!defs[i].editable);
            if (fname == QLatin1String("phone")) edit->setInputMethodHints(Qt::ImhDialableCharactersOnly);
            ArrowFocus::install(edit);
            gv->addWidget(edit);
            auto *err = new QLabel(group);
            err->setStyleSheet(QStringLiteral("color: #b91c1c; font-size: 9pt; border: none;"));
            err->hide();
            gv->addWidget(err);
            m_fields.insert(fname, edit);
            m_fieldErrors.insert(fname, err);
            if (defs[i].editable) connect(edit, &QLineEdit::textChanged, this, [this] { onEdited(); });
        }
        return group;
    };
    auto *identity = makeGroup(QStringLiteral("zorvik.user_data.sections.identity"), kIdentity, 4,
                               QStringLiteral("identityGroup"));
    auto *address = makeGroup(QStringLiteral("zorvik.user_data.sections.address"), kAddress, 4,
                              QStringLiteral("addressGroup"));

    m_save = new BusyButton(m_body);
    m_save->setObjectName(QStringLiteral("saveButton"));
    auto bs = withFilledFocusRing(ButtonStyle::filled(Theme::brand));
    bs.minHeight = 42;
    bs.disabledOpacity = 0.45;
    bs.apply(m_save);
    m_saveOpacity = new QGraphicsOpacityEffect(m_save);
    m_saveOpacity->setOpacity(1.0);
    m_save->setGraphicsEffect(m_saveOpacity);
    connect(m_save, &QPushButton::clicked, this, [this] { launch(_save()); });

    // The e-mail input exists for completeness of the form's state; it is shown in the summary.
    auto *emailEdit = new QLineEdit(m_body);
    emailEdit->setReadOnly(true);
    emailEdit->hide();
    m_fields.insert(QStringLiteral("email"), emailEdit);

    // Enter moves to the next field.
    const QStringList order{QStringLiteral("first"), QStringLiteral("last"),   QStringLiteral("phone"),
                            QStringLiteral("dni"),   QStringLiteral("addr"),   QStringLiteral("city"),
                            QStringLiteral("prov"),  QStringLiteral("country")};
    // Eight names give seven links: the last pass has i = 6 and joins prov to country, and Enter
    // in country moves nowhere. The receiver is also the connection's context, so the lambda
    // cannot run on a destroyed input.
    for (int i = 0; i + 1 < order.size(); ++i) {
        QLineEdit *next = m_fields.value(order[i + 1]);
        connect(m_fields.value(order[i]), &QLineEdit::returnPressed, next,
                [next] { next->setFocus(Qt::TabFocusReason); });
    }

    if (m_sideBySide) {
        auto *grid = new QHBoxLayout(m_body);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setSpacing(16);
        auto *left = new QVBoxLayout;
        left->setSpacing(16);
        left->addWidget(summary);
        left->addWidget(identity);
        left->addStretch();
        auto *right = new QVBoxLayout;
        right->setSpacing(16);
        right->addWidget(address);
        right->addWidget(m_save);
        right->addStretch();
        grid->addLayout(left, 1);
        grid->addLayout(right, 1);
    } else {
        auto *v = new QVBoxLayout(m_body);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(16);
        v->addWidget(summary);
        v->addWidget(identity);
        v->addWidget(address);
        v->addWidget(m_save);
    }
}

// Trims each value, so spaces at the ends do not count as a change. _save() sends trimmed text as
// well, so what is compared is what is sent.
QMap<QString, QString> UserDataSection::snapshot() const {
    QMap<QString, QString> m;
    for (const QString &k : kSnapshotKeys)
        m.insert(k, m_fields.value(k)->text().trimmed());
    return m;
}

// isHidden() tells whether the label itself was hidden. isVisible() would also be false while the
// form or the window is not shown, and a real error would be missed. An unknown name gives an
// empty string.
QString UserDataSection::fieldError(const QString &name) const {
    auto *l = m_fieldErrors.value(name);
    return l && !l->isHidden() ? l->text() : QString();
}

// An absent value empties its input, so nothing from an earlier load remains. The caller must take
// a new snapshot afterwards, since _initial and _hasChanges are not touched here.
void UserDataSection::fill(const UserProfile &p) {
    const QSignalBlocker b0(m_fields.value(QStringLiteral("first")));
    auto set = [this](const char *name, const std::optional<QString> &v) {
        QLineEdit *e = m_fields.value(QString::fromLatin1(name));
        // Without the blocker, setText() would emit textChanged and onEdited() would compare a
        // half-filled form with the old snapshot.
        const QSignalBlocker blocker(e);
        e->setText(v.value_or(QString()));
    };
    set("email", p.email);
    set("first", p.firstName);
    set("last", p.lastName);
    set("phone", p.phone);
    set("dni", p.dni);
    set("addr", p.address);
    set("city", p.city);
    set("prov", p.provance);
    set("country", p.country);
}

// Redraws only when the answer flips. If the stored city is "Leon", typing an "a" after it sets
// _hasChanges and renders once; further letters return early. Going back to "Leon", even with a
// space after it, clears the flag and renders again.
void UserDataSection::onEdited() {
    const bool changed = snapshot() != _initial;
    if (changed == _hasChanges) return;
    _hasChanges = changed;
    render();
}

void UserDataSection::render() {
    m_body->setVisible(!_loading);
    if (_error) {
        // The message is made again from its key, so a language change also reaches a banner that
        // is already open.
        if (!m_errorKey.isEmpty()) _error = tr_(m_errorKey);
        if (!m_banner) {
            m_banner = new AppErrorBanner(
                *_error, AppAlertSeverity::error, [this] { launch(_load(false)); },
                [this] {
                    _error.reset();
                    m_errorKey.clear();
                    render();
                },
                this);
            m_bannerSlot->addWidget(m_banner);
        }
        m_banner->setMessage(*_error);
        m_banner->show();
    } else if (m_banner) {
        // The banner's own retry and dismiss callbacks lead here, so deleting it at once could
        // destroy an object that is still running its code. deleteLater() waits for the event
        // loop, and clearing the pointer lets the next error make a new banner.
        m_banner->deleteLater();
        m_banner = nullptr;
    }
    if (profile) {
        m_email->setText(profile->email);
        m_plan->setText(profile->plan ? *profile->plan
                                      : tr_(QStringLiteral("zorvik.user_data.plan_fallback")));
    }
    m_save->setLabel(tr_(_hasChanges ? QStringLiteral("zorvik.user_data.buttons.update")
                                     : QStringLiteral("zorvik.user_data.buttons.no_changes")));
    m_save->setBusy(_saving);
    m_save->setAvailable(_hasChanges);
    const qreal target = (!_hasChanges && !_saving) ? 0.55 : 1.0;
    if (!qFuzzyCompare(m_saveOpacity->opacity(), target)) {
        // No start value is set, so the fade begins at the current opacity. The animation deletes
        // itself when it stops and, as a child of the effect, also goes with it.
        auto *anim = new QPropertyAnimation(m_saveOpacity, "opacity", m_saveOpacity);
        anim->setDuration(160);
        anim->setEndValue(target);
        anim->start(QAbstractAnimation::DeleteWhenStopped);
    }
    // Labels keep the translation key in a property, so this loop also serves a change of
    // language. A label that was never validated has no such property; that reads as an empty key
    // and hides it.
    for (auto it = m_fieldErrors.begin(); it != m_fieldErrors.end(); ++it) {
        const QString key = it.value()->property("errorKey").toString();
        it.value()->setVisible(!key.isEmpty());
        it.value()->setText(key.isEmpty() ? QString() : tr_(key));
    }
}

// Requires a first and a last name; the other fields may be empty. Both are checked even if the
// first fails, so both messages can appear together. With two spaces and "x", the first label gets
// the key, the second one's key is cleared, and the result is false.
bool UserDataSection::validate() {
    bool ok = true;
    for (const char *name : {"first", "last"}) {
        QLabel *err = m_fieldErrors.value(QString::fromLatin1(name));
        const bool empty = m_fields.value(QString::fromLatin1(name))->text().trimmed().isEmpty();
        err->setProperty("errorKey",
                         empty ? QStringLiteral("zorvik.user_data.validation.required") : QString());
        ok = ok && !empty;
    }
    render();
    return ok;
}

// Fetches the profile and makes it the new baseline. A silent load leaves the form on screen,
// which _save() uses for its refresh. The section may be destroyed while the request runs, so
// members are touched afterwards only once self has been checked, in the catch block too.
QCoro::Task<void> UserDataSection::_load(bool silent) {
    QPointer<UserDataSection> self(this);
    if (!silent) _loading = true;
    _error.reset();
    m_errorKey.clear();
    render();
    try {
        const auto p = co_await UserService::fetchMe(m_service);
        if (!self) co_return;
        if (!p) {
            _loading = false;
            m_errorKey = QStringLiteral("zorvik.user_data.load_error");
            _error = tr_(m_errorKey);
            render();
            // Loaded, if only with its error: the screen's loader must go.
            if (m_onLoaded) m_onLoaded();
            co_return;
        }
        profile = *p;
        // The snapshot must be read from the filled inputs, because its values are trimmed and
        // missing ones have become empty text. Only then does the form match it, and _hasChanges
        // can be cleared.
        fill(*p);
        _initial = snapshot();
        _hasChanges = false;
        _loading = false;
        render();
        // Runs after retries and after the refresh that follows a save as well, so the callback
        // has to accept repeated calls.
        if (m_onLoaded) m_onLoaded();
    } catch (...) {
        if (!self) co_return;
        AppLogService::e(kUserDataTag, QStringLiteral("load failed"), std::current_exception());
        _loading = false;
        m_errorKey = QStringLiteral("zorvik.user_data.load_error");
        _error = tr_(m_errorKey);
        render();
        if (m_onLoaded) m_onLoaded();
    }
}

// Validates before looking for changes, so a missing name is reported even when nothing was
// edited. Once _saving is set, another click returns at the top.
QCoro::Task<void> UserDataSection::_save() {
    if (_saving) co_return;
    if (!validate()) co_return;
    if (!_hasChanges) {
        Toast::show(this, tr_(QStringLiteral("zorvik.user_data.save_no_changes")));
        co_return;
    }
    QPointer<UserDataSection> self(this);
    _saving = true;
    _error.reset();
    m_errorKey.clear();
    render();
    auto text = [this](const char *n) { return m_fields.value(QString::fromLatin1(n))->text().trimmed(); };
    try {
        const bool ok = co_await UserService::updateMe(text("first"), text("last"), text("phone"),
                                                       text("dni"), text("addr"), text("city"), text("prov"),
                                                       text("country"), m_service);
        if (!self) co_return;
        _saving = false;
        if (!ok) {
            m_errorKey = QStringLiteral("zorvik.user_data.save_error");
            _error = tr_(m_errorKey);
            render();
            co_return;
        }
        render();
        Toast::show(this, tr_(QStringLiteral("zorvik.user_data.save_success")));
        // Reads the data back without hiding the form, so the inputs show what the service now
        // returns. On success this also takes a new snapshot, clears _hasChanges and puts the
        // button back to its no-changes label.
        co_await _load(true);
    } catch (...) {
        if (!self) co_return;
        AppLogService::e(kUserDataTag, QStringLiteral("save failed"), std::current_exception());
        _saving = false;
        m_errorKey = QStringLiteral("zorvik.user_data.save_error");
        _error = tr_(m_errorKey);
        render();
    }
}

void UserDataSection::openPasswordDialog() {
    launch(ChangePasswordDialog::openForSection(this));
}

// ---- password dialogs ----

namespace {
const QString kPw = QStringLiteral("zorvik.user_data.password_modal.");
}

// Both rule sets share the three fields and the save button. Rules::simple adds a close button in
// the title and a framed error box; Rules::section adds a hint on the minimum length and a cancel
// button. The rules also choose the checks in _save().
ChangePasswordDialog::ChangePasswordDialog(Rules rules, QColor accent, QWidget *parent)
    : QWidget(parent), m_rules(rules), m_accent(std::move(accent)) {
    setObjectName(QStringLiteral("ChangePasswordDialog"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#ChangePasswordDialog { background: white; border-radius: 16px; }"));
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(22, 18, 22, 18);
    v->setSpacing(6);
    auto *titleRow = new QHBoxLayout;
    titleRow->addWidget(Icons::label(Icon::lockOutline, m_accent, 22, this));
    auto *title = new QLabel(this);
    Theme::setPointSize(title, 13, true);
    I18nBind::text(title, QStringLiteral("zorvik.user_data.hero.password_button"));
    titleRow->addWidget(title, 1);
    if (rules == Rules::simple) {
        auto *close = new QToolButton(this);
        close->setObjectName(QStringLiteral("closeButton"));
        close->setProperty("kind", "icon");
        close->setIcon(Icons::icon(Icon::close, QColor(0x4B, 0x55, 0x63), 20));
        close->setFocusPolicy(Qt::StrongFocus);
        connect(close, &QToolButton::clicked, this, [this] {
            if (m_overlay) m_overlay->finish(false);
        });
        titleRow->addWidget(close);
    }
    v->addLayout(titleRow);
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
    // The calls must stay in this order: each one appends its error label, and the position there
    // is the index used in m_fieldErrorKeys, 0 for current, 1 for new and 2 for repeat.
    m_current = passwordField(kPw + QStringLiteral("current_label"), v, 0);
    m_new = passwordField(kPw + QStringLiteral("new_label"), v, 1);
    m_repeat = passwordField(kPw + QStringLiteral("repeat_label"), v, 2);
    connect(m_current, &QLineEdit::returnPressed, m_new, [this] { m_new->setFocus(Qt::TabFocusReason); });
    connect(m_new, &QLineEdit::returnPressed, m_repeat, [this] { m_repeat->setFocus(Qt::TabFocusReason); });
    connect(m_repeat, &QLineEdit::returnPressed, this, [this] {
        if (!m_busy) launch(_save());
    });
    if (rules == Rules::section) {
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

    auto *row = new QHBoxLayout;
    row->addStretch();
    if (rules == Rules::section) {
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
    connect(m_saveButton, &QPushButton::clicked, this, [this] { launch(_save()); });
    ArrowFocus::install(m_saveButton);
    row->addWidget(m_saveButton);
    v->addSpacing(6);
    v->addLayout(row);
    I18nBind::onLanguageChange(this, [this] { render(); });
    setFocusProxy(m_current);
}

QLineEdit *ChangePasswordDialog::passwordField(const QString &labelKey, QVBoxLayout *into, int index) {
    auto *label = new QLabel(this);
    label->setStyleSheet(QStringLiteral("color: #374151;"));
    I18nBind::text(label, labelKey);
    into->addWidget(label);
    auto *row = new QHBoxLayout;
    auto *edit = new QLineEdit(this);
    edit->setObjectName(QStringLiteral("password_%1").arg(index));
    edit->setEchoMode(QLineEdit::Password);
    edit->addAction(Icons::icon(Icon::lockOutline, Theme::textGrey, 18), QLineEdit::LeadingPosition);
    ArrowFocus::install(edit);
    row->addWidget(edit, 1);
    auto *eye = new QToolButton(this);
    eye->setProperty("kind", "icon");
    eye->setFocusPolicy(Qt::StrongFocus);
    eye->setIcon(Icons::icon(Icon::eye, Theme::textGrey, 18));
    connect(eye, &QToolButton::clicked, this, [edit, eye] {
        // The echo mode is the only record of the state, so each field is shown or hidden on its
        // own. The icon stands for what the next click does.
        const bool show = edit->echoMode() == QLineEdit::Password;
        edit->setEchoMode(show ? QLineEdit::Normal : QLineEdit::Password);
        eye->setIcon(Icons::icon(show ? Icon::eyeOff : Icon::eye, Theme::textGrey, 18));
    });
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

// Comes after ModalOverlay::open(), because that call takes the dialog and returns the overlay.
// Until then the buttons that close the dialog do nothing.
void ChangePasswordDialog::setOverlay(ModalOverlay *overlay) {
    m_overlay = overlay;
}

QString ChangePasswordDialog::errorText() const {
    return m_error->isHidden() ? QString() : m_error->text();
}
QString ChangePasswordDialog::fieldError(int index) const {
    return m_fieldErrors[index]->isHidden() ? QString() : m_fieldErrors[index]->text();
}

// Turns the stored keys into text on every call, so a language change also retranslates messages
// already shown. Empty keys hide their labels.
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

// Checks the input locally, sends it, and closes the dialog on success; on failure the dialog
// stays open with a message. Passwords are used exactly as typed, without trimming, since a space
// can be part of one.
QCoro::Task<void> ChangePasswordDialog::_save() {
    if (m_busy) co_return;
    const QString current = m_current->text();
    const QString next = m_new->text();
    const QString repeat = m_repeat->text();
    m_fieldErrorKeys = {QString(), QString(), QString()};
    m_errorKey.clear();
    m_errorReason.clear();
    // Each field is judged on its own and all errors appear together. An empty current password,
    // "abcdefg" as the new one and "abcdefgh" repeated give three messages: required, too short
    // with 7 characters where 8 are needed, and mismatch.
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
        // Here one message is shown at a time and the order decides which. With a current password
        // filled in, "abc" and "abd" report the mismatch, while "abc" twice reaches the length
        // check and fails it with 3 of 6 characters. An empty repeat counts as a mismatch.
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
        // The leading :: is needed: inside this class errorText alone names the member function,
        // which takes no argument.
        m_errorReason = ::errorText(std::current_exception());
        render();
        co_return;
    }
    if (!self) co_return;
    if (!changed) {
        m_busy = false;
        m_errorKey = kPw + QStringLiteral("error_generic");
        render();
        co_return;
    }
    // m_busy is still true here, so nothing can be sent again while the overlay closes. The value
    // true is the answer the openers are waiting for.
    if (m_overlay) m_overlay->finish(true);
}

// Opens the dialog over the given widget and signs the user out after a successful change. The
// context is held weakly because it may be destroyed while the dialog is open; in that case only
// the toast is skipped and the sign-out still runs.
QCoro::Task<void> ChangePasswordDialog::openForSection(QWidget *context) {
    QPointer<QWidget> ctx(context);
    auto *dialog = new ChangePasswordDialog(Rules::section, Theme::brand);
    ModalOverlay::Options o;
    o.maxWidth = 440;
    auto *overlay = ModalOverlay::open(context, dialog, o);
    dialog->setOverlay(overlay);
    dialog->currentField()->setFocus(Qt::OtherFocusReason);
    const QVariant answer = co_await overlay->result();
    // An invalid or false answer means that no change was confirmed, and the session goes on.
    if (!answer.isValid() || !answer.toBool()) co_return;
    // The password changed: the session ends here.
    if (ctx) Toast::show(ctx, tr_(QStringLiteral("zorvik.user_data.password_modal.success_logout")));
    co_await SignOut::runThenLogin();
}

// The same dialog with the shorter rules, in the caller's colour. It returns true only after a
// confirmed change, and an invalid answer counts as false. It does not sign out itself, so what
// follows is up to the caller.
QCoro::Task<bool> ChangePasswordDialog::openSimple(QWidget *context, QColor accent) {
    auto *dialog = new ChangePasswordDialog(Rules::simple, accent);
    ModalOverlay::Options o;
    o.maxWidth = 440;
    auto *overlay = ModalOverlay::open(context, dialog, o);
    dialog->setOverlay(overlay);
    dialog->currentField()->setFocus(Qt::OtherFocusReason);
    const QVariant answer = co_await overlay->result();
    co_return answer.isValid() && answer.toBool();
}

/*
 * Shows the user's profile as a form, loads it from the user service and saves the edits. build()
 * makes the widgets once, and render() turns the state (loading, saving, error, changes, profile)
 * into what is visible, so the other methods change that state and then call it. _load() fills the
 * inputs and keeps a snapshot of them; an edit is compared with that snapshot to decide whether
 * there is something to save. _save() validates, sends the fields and loads the profile again
 * without hiding the form. Errors are kept as translation keys so that they follow the language.
 */
#include "account/user_data_section.h"

#include "account/change_password_dialog.h"
#include "core/async.h"
#include "core/errors.h"
#include "i18n/i18n.h"
#include "support/app_log_service.h"
#include "utils/arrow_focus.h"
#include "utils/button_style.h"
#include "utils/i18n_bind.h"
#include "utils/theme.h"
#include "widgets/app_error_banner.h"
#include "widgets/busy_button.h"
#include "widgets/icons.h"
#include "widgets/toast.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

// name, label key suffix, snapshot key, autofill hint
struct UserDataFieldDef {
    // Key of the input and its error label in m_fields and m_fieldErrors, and suffix of the
    // input's object name.
    const char *name;
    const char *label;
    // When false, the input is read-only and its changes are not watched.
    bool editable;
};

namespace {
const QString kUserDataTag = QStringLiteral("UserData");
const QString kFieldsPrefix = QStringLiteral("zorvik.user_data.fields.");

using FieldDef = UserDataFieldDef;
const FieldDef kIdentity[] = {{"first", "first_name", true},
                              {"last", "last_name", true},
                              {"phone", "phone", true},
                              {"dni", "dni", true}};
const FieldDef kAddress[] = {{"addr", "address", true},
                             {"city", "city", true},
                             {"prov", "province", true},
                             {"country", "country", false}};
// Every key needs an input in m_fields, as snapshot() uses the looked-up pointer without a test.
// The e-mail is left out, so it never counts as a change.
const QStringList kSnapshotKeys{QStringLiteral("first"), QStringLiteral("last"),   QStringLiteral("phone"),
                                QStringLiteral("dni"),   QStringLiteral("addr"),   QStringLiteral("city"),
                                QStringLiteral("prov"),  QStringLiteral("country")};

// The rule selects by object name, so the white and the border stay on the card and do not pass to
// the widgets inside it.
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

UserDataSection::UserDataSection(QString service, std::function<void()> onLoaded, bool sideBySide,
                                 QWidget *parent)
    : QWidget(parent), m_service(std::move(service)), m_onLoaded(std::move(onLoaded)),
      m_sideBySide(sideBySide) {
    setObjectName(QStringLiteral("UserDataSection"));
    // render() uses the body, the save button and its opacity effect, so the widgets must exist
    // first.
    build();
    render();
    // The texts bound through I18nBind follow the language by themselves; this call renews the
    // ones render() sets: the plan fallback, the save label and the errors.
    I18nBind::onLanguageChange(this, [this] { render(); });
    // After the first frame.
    QPointer<UserDataSection> self(this);
    // Queued, so the constructor returns before m_onLoaded can be called; with `this` as context,
    // the call is dropped if the section is destroyed first.
    QTimer::singleShot(0, this, [this] { launch(_load(false)); });
}

QPushButton *UserDataSection::passwordButton() const {
    return m_passwordButton;
}

void UserDataSection::build() {
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // Holds the place above the form; render() adds the banner here when an error appears and
    // removes it afterwards.
    m_bannerSlot = new QVBoxLayout;
    outer->addLayout(m_bannerSlot);
    m_body = new QWidget(this);
    outer->addWidget(m_body);
    outer->addStretch();

    // The builders run before the Enter links and layOut(), which need the inputs in m_fields and
    // the save button. The 4 is the table's length, passed by hand because the array decays to a
    // pointer, so it has to change with the table.
    QWidget *summary = buildSummaryCard();
    QWidget *identity = buildFieldGroup(QStringLiteral("zorvik.user_data.sections.identity"), kIdentity, 4,
                                        QStringLiteral("identityGroup"));
    QWidget *address = buildFieldGroup(QStringLiteral("zorvik.user_data.sections.address"), kAddress, 4,
                                       QStringLiteral("addressGroup"));
    buildSaveButton();
    // The e-mail input exists for completeness of the form's state; it is shown in the summary.
    auto *emailEdit = new QLineEdit(m_body);
    emailEdit->setReadOnly(true);
    emailEdit->hide();
    m_fields.insert(QStringLiteral("email"), emailEdit);

    // Enter moves to the next field.
    const QStringList order{QStringLiteral("first"), QStringLiteral("last"),   QStringLiteral("phone"),
                            QStringLiteral("dni"),   QStringLiteral("addr"),   QStringLiteral("city"),
                            QStringLiteral("prov"),  QStringLiteral("country")};
    // Eight names give seven links, from `first` to `last` up to `prov` to `country`; Enter in
    // `country` moves nowhere.
    for (int i = 0; i + 1 < order.size(); ++i) {
        QLineEdit *next = m_fields.value(order[i + 1]);
        connect(m_fields.value(order[i]), &QLineEdit::returnPressed, next,
                [next] { next->setFocus(Qt::TabFocusReason); });
    }

    layOut(summary, identity, address);
}

// The e-mail, the plan's pill and the change-password button.
QWidget *UserDataSection::buildSummaryCard() {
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
    return summary;
}

// A card of fields under a title: each field's label, input and error line.
QWidget *UserDataSection::buildFieldGroup(const QString &titleKey, const UserDataFieldDef *defs, int n,
                                          const QString &name) {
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
        // For the first identity row this gives the object name "field_first" and the label key
        // "zorvik.user_data.fields.first_name".
        const QString fname = QString::fromLatin1(defs[i].name);
        auto *label = new QLabel(group);
        label->setStyleSheet(QStringLiteral("color: #374151; border: none;"));
        I18nBind::text(label, kFieldsPrefix + QString::fromLatin1(defs[i].label));
        gv->addWidget(label);
        auto *edit = new QLineEdit(group);
        label->setBuddy(edit); // a screen reader names the field by its label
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
}

void UserDataSection::buildSaveButton() {
    m_save = new BusyButton(m_body);
    m_save->setObjectName(QStringLiteral("saveButton"));
    auto bs = withFilledFocusRing(ButtonStyle::filled(Theme::brand));
    bs.minHeight = 42;
    bs.disabledOpacity = 0.45;
    bs.apply(m_save);
    // render() animates this effect's opacity to dim the button; the button owns the effect.
    m_saveOpacity = new QGraphicsOpacityEffect(m_save);
    m_saveOpacity->setOpacity(1.0);
    m_save->setGraphicsEffect(m_saveOpacity);
    connect(m_save, &QPushButton::clicked, this, [this] { launch(_save()); });
}

// Summary and identity beside the address and the save button on a wide
// screen, one column otherwise.
void UserDataSection::layOut(QWidget *summary, QWidget *identity, QWidget *address) {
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

// Spaces at either end are dropped, so "Ana " equals "Ana" and does not count as an edit.
QMap<QString, QString> UserDataSection::snapshot() const {
    QMap<QString, QString> m;
    for (const QString &k : kSnapshotKeys)
        m.insert(k, m_fields.value(k)->text().trimmed());
    return m;
}

// Uses isHidden(), the label's own flag, and not isVisible(), which is also false while a parent
// is hidden, so the answer holds before the section is on screen. An unknown name gives an empty
// string.
QString UserDataSection::fieldError(const QString &name) const {
    auto *l = m_fieldErrors.value(name);
    return l && !l->isHidden() ? l->text() : QString();
}

void UserDataSection::fill(const UserProfile &p) {
    const QSignalBlocker b0(m_fields.value(QStringLiteral("first")));
    // Signals are blocked for each write, so onEdited() does not compare a half-filled form with
    // the old snapshot; the caller must set _initial and _hasChanges afterwards. A missing value
    // empties its input.
    auto set = [this](const char *name, const std::optional<QString> &v) {
        QLineEdit *e = m_fields.value(QString::fromLatin1(name));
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

void UserDataSection::onEdited() {
    const bool changed = snapshot() != _initial;
    // Only a flip needs a render: from "Ana", typing "Anab" turns changes on, "Anabc" returns
    // here, and going back to "Ana" turns them off.
    if (changed == _hasChanges) return;
    _hasChanges = changed;
    render();
}

void UserDataSection::render() {
    m_body->setVisible(!_loading);
    if (_error) {
        // Translated afresh from the key, so a language change also renews a visible error.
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
        // The dismiss callback reaches this line from inside the banner, so the banner is deleted
        // later from the event loop; the cleared pointer makes the next error build a new one.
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
    // Full strength while there are changes or a save is running, 0.55 otherwise. No animation
    // starts when the opacity is already there; one that does start deletes itself when it ends.
    const qreal target = (!_hasChanges && !_saving) ? 0.55 : 1.0;
    if (!qFuzzyCompare(m_saveOpacity->opacity(), target)) {
        auto *anim = new QPropertyAnimation(m_saveOpacity, "opacity", m_saveOpacity);
        anim->setDuration(160);
        anim->setEndValue(target);
        anim->start(QAbstractAnimation::DeleteWhenStopped);
    }
    for (auto it = m_fieldErrors.begin(); it != m_fieldErrors.end(); ++it) {
        const QString key = it.value()->property("errorKey").toString();
        it.value()->setVisible(!key.isEmpty());
        it.value()->setText(key.isEmpty() ? QString() : tr_(key));
    }
}

// Only the two names are required. Both are tested before returning, so both errors can appear at
// once, and render() runs on success too, to clear old ones.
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

// A silent load keeps the form on screen; the other kind hides it until the fetch ends. While the
// section exists, m_onLoaded runs after each load, failed ones included, and so again after a
// successful save.
QCoro::Task<void> UserDataSection::_load(bool silent) {
    QPointer<UserDataSection> self(this);
    if (!silent) _loading = true;
    _error.reset();
    m_errorKey.clear();
    render();
    try {
        const auto p = co_await UserService::fetchMe(m_service);
        // The section may have been destroyed during the fetch, so no member is touched before
        // this test.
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
        // The order matters: the snapshot is read back from the filled inputs, so it is trimmed
        // the same way as later ones, and _hasChanges is reset by hand because fill() keeps
        // onEdited() silent.
        fill(*p);
        _initial = snapshot();
        _hasChanges = false;
        _loading = false;
        render();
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

QCoro::Task<void> UserDataSection::_save() {
    // A second click while a save is under way ends here. Validation comes before the test for
    // changes, so an empty name is reported even when nothing was edited.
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
        // Reloads what the back end now holds, which becomes the new snapshot and clears
        // _hasChanges; silent, so the form stays visible. _load() handles a failed fetch itself,
        // with the load error and not the save one.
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

// The click handler cannot await, so the dialog's task is launched and runs on its own.
void UserDataSection::openPasswordDialog() {
    launch(ChangePasswordDialog::openForSection(this));
}

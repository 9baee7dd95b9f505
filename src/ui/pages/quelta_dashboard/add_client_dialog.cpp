/*
 * Shows a form for a new client and turns what was typed into a QueltaClientCreateRequest. The
 * constructor lays out and wires the widgets; from then on render() derives the texts, the visible
 * fields and the colours of the terms from _clientType, _termsError and the state of the terms
 * box. The submit button runs _submit(), which checks the fields, then the terms, and emits
 * submitted() with the result of request(). open() wraps this in a coroutine that resumes with the
 * request, or with nullopt after dismissed().
 */
#include "pages/quelta_dashboard/add_client_dialog.h"

#include "i18n/i18n.h"
#include "pages/quelta_dashboard/quelta_client_validation.h"
#include "pages/quelta_dashboard/quelta_dialog_parts.h"
#include "pages/quelta_dashboard/quelta_form_field.h"
#include "pages/quelta_dashboard/quelta_ui.h"
#include "pages/quelta_dashboard/seg_btn.h"
#include "utils/arrow_focus.h"
#include "utils/button_style.h"
#include "utils/theme.h"
#include "widgets/toast.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

AddClientDialog::AddClientDialog(QWidget *parent) : DialogCard(parent) {
    setObjectName(QStringLiteral("addClientDialog"));
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(22, 20, 22, 20);
    col->setSpacing(14);

    const auto head = QueltaDialogParts::header(this, QueltaUi::accountPlus);
    m_title = head.title;
    m_subtitle = head.subtitle;
    m_close = head.close;
    col->addWidget(head.row);

    // The type control: two segments side by side.
    auto *segments = new QWidget(this);
    segments->setObjectName(QStringLiteral("segments"));
    // A plain QWidget needs this attribute for its style sheet border to be drawn. The rule is
    // tied to the object name set above, so the two segments inside do not get a border of their
    // own.
    segments->setAttribute(Qt::WA_StyledBackground);
    segments->setStyleSheet(QStringLiteral("#segments { border: 1px solid %1; border-radius: 12px; }")
                                .arg(Theme::css(Theme::brand)));
    auto *segRow = new QHBoxLayout(segments);
    segRow->setContentsMargins(3, 3, 3, 3);
    segRow->setSpacing(4);
    m_admin = new SegBtn(segments);
    m_invite = new SegBtn(segments);
    ArrowFocus::install(m_admin);
    ArrowFocus::install(m_invite);
    segRow->addWidget(m_admin, 1);
    segRow->addWidget(m_invite, 1);
    col->addWidget(segments);

    m_userName = new QueltaFormField(QStringLiteral("quelta.clients.field_vpn_username"),
                                     QueltaFormField::Kind::line, this);
    m_password = new QueltaFormField(QStringLiteral("quelta.clients.field_password"),
                                     QueltaFormField::Kind::password, this);
    m_firstName = new QueltaFormField(QStringLiteral("quelta.clients.field_first_name"),
                                      QueltaFormField::Kind::line, this);
    m_lastName = new QueltaFormField(QStringLiteral("quelta.clients.field_last_name"),
                                     QueltaFormField::Kind::line, this);
    m_email =
        new QueltaFormField(QStringLiteral("quelta.clients.field_email"), QueltaFormField::Kind::email, this);
    m_comment = new QueltaFormField(QStringLiteral("quelta.clients.field_comment"),
                                    QueltaFormField::Kind::multiline, this);
    const auto fields = QueltaDialogParts::fields(this, 14);
    // The invited-only fields are created for both types and merely hidden by render(), so
    // _submit() and request() can use their pointers whatever type is selected.
    for (QueltaFormField *f : {m_userName, m_password, m_firstName, m_lastName, m_email, m_comment})
        fields.column->addWidget(f);

    // Terms: the box, then "I accept the" + a blank + the underlined link text.
    auto *terms = new QHBoxLayout();
    terms->setSpacing(8);
    m_terms = new QCheckBox(this);
    m_terms->setCursor(Qt::PointingHandCursor);
    ArrowFocus::install(m_terms);
    m_termsText = new QLabel(this);
    m_termsText->setWordWrap(true);
    m_termsText->setTextFormat(Qt::RichText);
    terms->addWidget(m_terms, 0, Qt::AlignTop);
    terms->addWidget(m_termsText, 1);
    fields.column->addLayout(terms);
    col->addWidget(fields.area, 1);

    m_submit = new QPushButton(this);
    m_submit->setObjectName(QStringLiteral("addClientSubmit"));
    m_submit->setCursor(Qt::PointingHandCursor);
    withFilledFocusRing(ButtonStyle::filled(Theme::brand)).apply(m_submit);
    m_submit->setMinimumHeight(42);
    ArrowFocus::install(m_submit);
    col->addWidget(m_submit);

    connect(m_admin, &SegBtn::clicked, this, [this] { _selectType(QueltaClientType::admin); });
    connect(m_invite, &SegBtn::clicked, this, [this] { _selectType(QueltaClientType::invited); });
    // Ticking the box after a refused submit has to take the red warning away at once, so each
    // toggle redraws.
    connect(m_terms, &QCheckBox::toggled, this, [this] { render(); });
    connect(m_submit, &QPushButton::clicked, this, [this] { _submit(); });
    connect(m_close, &QToolButton::clicked, this, [this] { emit dismissed(); });
    // This comes last because render() uses nearly all the widgets made above, and their pointers
    // have no default value in the class.
    render();
}

// Both ways out lead to the same finish callback: submitted() passes the request on, dismissed()
// passes nullopt. The dialog is also the context object of both connections, so they end with it.
QCoro::Task<std::optional<QueltaClientCreateRequest>> AddClientDialog::open(QWidget *context) {
    auto *dialog = new AddClientDialog;
    std::function<void(AddClientDialog *, std::function<void(std::optional<QueltaClientCreateRequest>)>)>
        wire = [](AddClientDialog *d, std::function<void(std::optional<QueltaClientCreateRequest>)> finish) {
            QObject::connect(d, &AddClientDialog::submitted, d,
                             [finish](const QueltaClientCreateRequest &r) { finish(r); });
            QObject::connect(d, &AddClientDialog::dismissed, d, [finish] { finish(std::nullopt); });
        };
    auto answer =
        co_await QueltaDialogParts::run<QueltaClientCreateRequest, AddClientDialog>(context, dialog, wire);
    co_return answer;
}

// Choosing the type that is already selected does no harm: render() sets the same values again.
void AddClientDialog::_selectType(QueltaClientType type) {
    _clientType = type;
    render();
}

// Blanks around the texts are cut here, while the form keeps them as typed; the password is the
// exception, as a blank may be part of it.
QueltaClientCreateRequest AddClientDialog::request() const {
    QueltaClientCreateRequest r;
    r.clientType = _clientType;
    r.vpnClientName = m_userName->text().trimmed();
    r.comments = m_comment->text().trimmed();
    // The box is not read here: _submit() calls this after its own check of the terms has passed.
    // Another caller gets true whatever the box shows.
    r.acceptedTerms = true;
    // Hidden fields keep their text, so this test is what keeps it out of an admin's request.
    // Example: a name typed under "invited" before switching to admin leaves firstName at its
    // default.
    if (_clientType == QueltaClientType::invited) {
        r.firstName = m_firstName->text().trimmed();
        r.lastName = m_lastName->text().trimmed();
        r.email = m_email->text().trimmed();
        // Derived from the trimmed address, so a field holding just blanks gives false.
        r.authorizedEmail = !r.email.isEmpty();
        r.password = m_password->text(); // as typed
    }
    return r;
}

// A failed check leaves the dialog open with nothing emitted, so the user can correct the form and
// submit again.
void AddClientDialog::_submit() {
    const bool invited = _clientType == QueltaClientType::invited;
    // Every visible field is checked at once, so all messages show together.
    m_userName->setError(QueltaClientValidation::vpnUserName(m_userName->text()));
    // For an admin the hidden fields get nullopt, which also removes an old error. Without that, a
    // bad e-mail refused under "invited" would still block the submit after a switch to admin,
    // with its message out of sight.
    m_password->setError(invited ? QueltaClientValidation::password(m_password->text()) : std::nullopt);
    m_email->setError(invited ? QueltaClientValidation::email(m_email->text()) : std::nullopt);
    if (m_userName->errorKey() || m_password->errorKey() || m_email->errorKey()) return;
    if (!m_terms->isChecked()) {
        // The flag is set on the first refusal and stays set. Until then an unticked box is drawn
        // in the normal colours.
        _termsError = true;
        render();
        Toast::show(this, tr_(QStringLiteral("quelta.clients.terms_required")));
        return;
    }
    emit submitted(request());
}

void AddClientDialog::render() {
    const bool invited = _clientType == QueltaClientType::invited;
    m_title->setText(tr_(QStringLiteral("quelta.clients.btn_add_user")));
    m_subtitle->setText(tr_(QStringLiteral("quelta.clients.dialog_add_subtitle")));
    m_close->setToolTip(tr_(QStringLiteral("quelta.clients.close")));
    m_admin->setText(tr_(QStringLiteral("quelta.clients.type_admin")));
    m_invite->setText(tr_(QStringLiteral("quelta.clients.type_invite")));
    m_admin->setSelected(!invited);
    m_invite->setSelected(invited);
    // What was typed in the invited-only fields stays when they hide.
    for (QueltaFormField *f : {m_password, m_firstName, m_lastName, m_email})
        f->setVisible(invited);
    // Both conditions count: after a refused submit, ticking the box ends the red, and unticking
    // it brings the red back because _termsError is still true.
    const bool red = _termsError && !m_terms->isChecked();
    const QString ink = red ? QStringLiteral("#b91c1c") : QStringLiteral("#374151");
    const QString link = red ? ink : Theme::css(Theme::brand);
    // The four values go in through one arg() call, which replaces all markers in a single pass,
    // so a "%1" inside a translation would stay as text. The translations are escaped because the
    // label reads rich text.
    m_termsText->setText(QStringLiteral("<span style=\"color:%1\">%2</span> <span style=\"color:%3; "
                                        "text-decoration: underline\">%4</span>")
                             .arg(ink, tr_(QStringLiteral("quelta.clients.terms_accept")).toHtmlEscaped(),
                                  link, tr_(QStringLiteral("quelta.clients.terms_link")).toHtmlEscaped()));
    m_terms->setAccessibleName(tr_(QStringLiteral("quelta.clients.terms_accept")) + QLatin1Char(' ') +
                               tr_(QStringLiteral("quelta.clients.terms_link")));
    // The empty style sheet puts the box back to its normal look once the warning is over.
    m_terms->setStyleSheet(red ? QStringLiteral("QCheckBox::indicator { border: 2px solid #b91c1c; "
                                                "border-radius: 3px; width: 14px; height: 14px; }")
                               : QString());
    m_submit->setText(tr_(QStringLiteral("quelta.clients.btn_add_user")));
}

// render() looks the texts up again in the new language and does not touch what was typed. Error
// messages under the fields are not set here.
void AddClientDialog::changeEvent(QEvent *e) {
    if (e->type() == QEvent::LanguageChange) render();
    DialogCard::changeEvent(e);
}

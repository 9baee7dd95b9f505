/*
 * Builds the form for changing one client and turns its fields into a JSON map. open() shows the
 * dialog and waits for one of two signals: submitted, whose map becomes the result, or dismissed,
 * which gives an empty result. Save goes through _submit(), which checks the e-mail and password
 * of an invited client and emits only when both are accepted; changes() then collects the values.
 * Which fields are shown, checked and collected depends on the client type in m_record, so these
 * three places must agree.
 */
#include "pages/quelta_dashboard/edit_client_dialog.h"

#include "i18n/i18n.h"
#include "pages/quelta_dashboard/quelta_client_validation.h"
#include "pages/quelta_dashboard/quelta_dialog_parts.h"
#include "pages/quelta_dashboard/quelta_form_field.h"
#include "pages/quelta_dashboard/quelta_ui.h"
#include "utils/arrow_focus.h"
#include "utils/button_style.h"
#include "utils/theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

EditClientDialog::EditClientDialog(QueltaClientRecord record, QWidget *parent)
    : DialogCard(parent), m_record(std::move(record)) {
    setObjectName(QStringLiteral("editClientDialog"));
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(22, 20, 22, 20);
    col->setSpacing(14);

    const auto head = QueltaDialogParts::header(this, QueltaUi::pencil);
    m_title = head.title;
    m_subtitle = head.subtitle;
    m_close = head.close;
    col->addWidget(head.row);

    _firstNameCtrl = new QueltaFormField(QStringLiteral("quelta.clients.field_first_name"),
                                         QueltaFormField::Kind::line, this);
    _lastNameCtrl = new QueltaFormField(QStringLiteral("quelta.clients.field_last_name"),
                                        QueltaFormField::Kind::line, this);
    _emailCtrl =
        new QueltaFormField(QStringLiteral("quelta.clients.field_email"), QueltaFormField::Kind::email, this);
    _passwordCtrl = new QueltaFormField(QStringLiteral("quelta.clients.new_password_label"),
                                        QueltaFormField::Kind::password, this);
    _commentsCtrl = new QueltaFormField(QStringLiteral("quelta.clients.field_comment"),
                                        QueltaFormField::Kind::multiline, this);
    // The stored values are filled in from m_record, since record was moved from. The password
    // field stays blank, and a blank password is left out of the map.
    _firstNameCtrl->setText(m_record.firstName);
    _lastNameCtrl->setText(m_record.lastName);
    _emailCtrl->setText(m_record.email);
    _commentsCtrl->setText(m_record.comments);
    const bool invited = m_record.clientType == QueltaClientType::invited;
    const auto fields = QueltaDialogParts::fields(this, 14);
    for (QueltaFormField *f : {_firstNameCtrl, _lastNameCtrl, _emailCtrl, _passwordCtrl}) {
        // For a client that is not invited these four fields exist but stay hidden, so the public
        // pointers are valid either way.
        f->setVisible(invited);
        fields.column->addWidget(f);
    }
    fields.column->addWidget(_commentsCtrl);
    col->addWidget(fields.area, 1);

    auto *buttons = new QHBoxLayout();
    buttons->setSpacing(10);
    m_save = new QPushButton(this);
    m_save->setObjectName(QStringLiteral("editClientSave"));
    m_save->setIcon(Icons::icon(Icon::check, Qt::white, 18));
    withFilledFocusRing(ButtonStyle::filled(Theme::brand)).apply(m_save);
    m_cancel = new QPushButton(this);
    m_cancel->setObjectName(QStringLiteral("editClientCancel"));
    withOutlineFocusRing(ButtonStyle::outlined(Theme::brand)).apply(m_cancel);
    for (QPushButton *b : {m_save, m_cancel}) {
        b->setCursor(Qt::PointingHandCursor);
        b->setMinimumHeight(42);
        ArrowFocus::install(b);
        buttons->addWidget(b, 1);
    }
    col->addLayout(buttons);

    connect(m_save, &QPushButton::clicked, this, [this] { _submit(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { emit dismissed(); });
    connect(m_close, &QToolButton::clicked, this, [this] { emit dismissed(); });
    render();
}

QCoro::Task<std::optional<QJsonObject>> EditClientDialog::open(QWidget *context, QueltaClientRecord record) {
    auto *dialog = new EditClientDialog(std::move(record));
    // The callback is copied into both connections because it runs after this function has
    // returned. The dialog is also their context object, so they end with it.
    std::function<void(EditClientDialog *, std::function<void(std::optional<QJsonObject>)>)> wire =
        [](EditClientDialog *d, std::function<void(std::optional<QJsonObject>)> finish) {
            QObject::connect(d, &EditClientDialog::submitted, d,
                             [finish](const QJsonObject &m) { finish(m); });
            QObject::connect(d, &EditClientDialog::dismissed, d, [finish] { finish(std::nullopt); });
        };
    auto answer = co_await QueltaDialogParts::run<QJsonObject, EditClientDialog>(context, dialog, wire);
    co_return answer;
}

// This is not a difference from the record: filled-in values go out even if the user left them
// alone. An invited client with first name " Ana ", an empty comment and the rest blank gives
// comments "" and first_name "Ana".
QJsonObject EditClientDialog::changes() const {
    QJsonObject map;
    // Sent even when blank, so a comment can be cleared.
    map.insert(QStringLiteral("comments"), _commentsCtrl->text().trimmed());
    if (m_record.clientType != QueltaClientType::invited) return map;
    const std::pair<const char *, QueltaFormField *> optional[] = {
        {"first_name", _firstNameCtrl},
        {"last_name", _lastNameCtrl},
        {"email", _emailCtrl},
        {"password", _passwordCtrl},
    };
    for (const auto &[key, field] : optional) {
        const QString value = field->text().trimmed();
        if (!value.isEmpty()) map.insert(QLatin1String(key), value);
    }
    return map;
}

void EditClientDialog::_submit() {
    if (m_record.clientType == QueltaClientType::invited) {
        // Both checks run before the return, so both messages can appear at once. With an error
        // nothing is emitted and the dialog stays open. Blank names pass unchecked, as changes()
        // leaves them out.
        _emailCtrl->setError(QueltaClientValidation::optionalEmail(_emailCtrl->text()));
        _passwordCtrl->setError(QueltaClientValidation::optionalPassword(_passwordCtrl->text()));
        if (_emailCtrl->errorKey() || _passwordCtrl->errorKey()) return;
    }
    emit submitted(changes());
}

QString EditClientDialog::subtitleText() const {
    return m_subtitle->text();
}

void EditClientDialog::render() {
    m_title->setText(tr_(QStringLiteral("quelta.clients.dialog_edit_title")));
    // One line: a long client name is cut with an ellipsis.
    const int room = std::max(80, m_subtitle->width());
    // The floor of 80 applies when the label is narrower, for example 80 for a width of 30. The
    // tooltip keeps the full name, while subtitleText() returns the cut one.
    m_subtitle->setText(m_subtitle->fontMetrics().elidedText(m_record.vpnClientName, Qt::ElideRight, room));
    m_subtitle->setToolTip(m_record.vpnClientName);
    m_close->setToolTip(tr_(QStringLiteral("quelta.clients.close")));
    m_save->setText(tr_(QStringLiteral("quelta.clients.btn_save_changes")));
    m_cancel->setText(tr_(QStringLiteral("quelta.clients.cancel")));
}

void EditClientDialog::changeEvent(QEvent *e) {
    if (e->type() == QEvent::LanguageChange) render();
    DialogCard::changeEvent(e);
}

void EditClientDialog::resizeEvent(QResizeEvent *e) {
    DialogCard::resizeEvent(e);
    // The cut depends on the label's width, so the name is shortened afresh, from the record and
    // not from the text already cut.
    render();
}

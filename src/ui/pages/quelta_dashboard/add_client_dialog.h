#pragma once

#include "quelta/quelta_records.h"
#include "widgets/modal.h"

#include <QCoroTask>
#include <QPointer>

#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QPushButton;
class QToolButton;
class QueltaFormField;
class SegBtn;

// Collects a new client of the user's server: its type (admin or invited),
// the VPN user name, for an invited person a password, names and e-mail, a
// comment, and the acceptance of the terms. It never talks to the back end:
// it closes with the request, or with nothing when dismissed.
class AddClientDialog : public DialogCard {
    Q_OBJECT
public:
    explicit AddClientDialog(QWidget *parent = nullptr);

    // Opens the dialog over `context` and waits for the user.
    static QCoro::Task<std::optional<QueltaClientCreateRequest>> open(QWidget *context);

    // The submit button's action: validates, checks the terms, closes with
    // the request.
    void _submit();
    void _selectType(QueltaClientType type);
    // The request the form describes now (no validation).
    QueltaClientCreateRequest request() const;

    QueltaClientType clientType() const { return _clientType; }
    bool termsError() const { return _termsError; }

    SegBtn *adminSegment() const { return m_admin; }
    SegBtn *inviteSegment() const { return m_invite; }
    QueltaFormField *userNameField() const { return m_userName; }
    QueltaFormField *passwordField() const { return m_password; }
    QueltaFormField *firstNameField() const { return m_firstName; }
    QueltaFormField *lastNameField() const { return m_lastName; }
    QueltaFormField *emailField() const { return m_email; }
    QueltaFormField *commentField() const { return m_comment; }
    QCheckBox *termsBox() const { return m_terms; }
    QPushButton *submitButton() const { return m_submit; }
    QToolButton *closeButton() const { return m_close; }

signals:
    void submitted(const QueltaClientCreateRequest &request);
    void dismissed();

protected:
    void changeEvent(QEvent *e) override;

private:
    void render();

    QueltaClientType _clientType = QueltaClientType::admin;
    bool _termsError = false;

    SegBtn *m_admin;
    SegBtn *m_invite;
    QueltaFormField *m_userName;
    QueltaFormField *m_password;
    QueltaFormField *m_firstName;
    QueltaFormField *m_lastName;
    QueltaFormField *m_email;
    QueltaFormField *m_comment;
    QCheckBox *m_terms;
    QLabel *m_termsText;
    QPushButton *m_submit;
    QToolButton *m_close;
    QLabel *m_title;
    QLabel *m_subtitle;
};

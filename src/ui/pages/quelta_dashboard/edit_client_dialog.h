#pragma once

#include "quelta/quelta_records.h"
#include "widgets/modal.h"

#include <QCoroTask>
#include <QJsonObject>

#include <optional>

class QLabel;
class QPushButton;
class QToolButton;
class QueltaFormField;

// Edits one client of the user's server. It closes with the members to change
// — always "comments"; for an invited client also "first_name", "last_name",
// "email" and "password", each only when not blank — or with nothing when
// dismissed or cancelled. An edit never empties a name or the e-mail and never
// changes the client's name or type.
class EditClientDialog : public DialogCard {
    Q_OBJECT
public:
    explicit EditClientDialog(QueltaClientRecord record, QWidget *parent = nullptr);

    static QCoro::Task<std::optional<QJsonObject>> open(QWidget *context, QueltaClientRecord record);

    // Validates and closes with the map.
    void _submit();
    // The members the form describes now (no validation).
    QJsonObject changes() const;

    QueltaFormField *_firstNameCtrl;
    QueltaFormField *_lastNameCtrl;
    QueltaFormField *_emailCtrl;
    QueltaFormField *_passwordCtrl;
    QueltaFormField *_commentsCtrl;

    QPushButton *saveButton() const { return m_save; }
    QPushButton *cancelButton() const { return m_cancel; }
    QToolButton *closeButton() const { return m_close; }
    QString subtitleText() const;

signals:
    void submitted(const QJsonObject &changes);
    void dismissed();

protected:
    void changeEvent(QEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;

private:
    void render();

    QueltaClientRecord m_record;
    QLabel *m_title;
    QLabel *m_subtitle;
    QToolButton *m_close;
    QPushButton *m_save;
    QPushButton *m_cancel;
};

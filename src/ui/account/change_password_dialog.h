#pragma once

#include <QColor>
#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

class BusyButton;
class ModalOverlay;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

// The three-field password dialogs. The section's own dialog (8 characters,
// field messages, ends the session itself after a change) and the simpler
// one used by the invited user's section (6 characters, one error box, gives
// true to its caller, which ends the session).
class ChangePasswordDialog : public QWidget {
    Q_OBJECT
public:
    enum class Rules { section, simple };
    // The section's dialog. On success it logs out and opens the login page.
    static QCoro::Task<void> openForSection(QWidget *context);
    // The simple dialog; true when the password was changed.
    static QCoro::Task<bool> openSimple(QWidget *context, QColor accent = QColor(0x0E, 0xA2, 0xBD));

    ChangePasswordDialog(Rules rules, QColor accent, QWidget *parent = nullptr);
    QCoro::Task<void> _save();
    QLineEdit *currentField() const { return m_current; }
    QLineEdit *newField() const { return m_new; }
    QLineEdit *repeatField() const { return m_repeat; }
    QString errorText() const;
    QString fieldError(int index) const;
    bool busy() const { return m_busy; }
    void setOverlay(ModalOverlay *overlay);
    BusyButton *saveButton() const { return m_saveButton; }

private:
    QHBoxLayout *buildTitleRow();
    void addHints(QVBoxLayout *v);
    QHBoxLayout *buildButtonRow();
    void render();
    QLineEdit *passwordField(const QString &labelKey, QVBoxLayout *into, int index);
    Rules m_rules;
    QColor m_accent;
    QLineEdit *m_current = nullptr;
    QLineEdit *m_new = nullptr;
    QLineEdit *m_repeat = nullptr;
    QList<QLabel *> m_fieldErrors;
    QList<QString> m_fieldErrorKeys{QString(), QString(), QString()};
    QList<QWidget *> m_eyes;
    QLabel *m_error = nullptr;
    QString m_errorKey;
    QString m_errorReason;
    bool m_busy = false;
    BusyButton *m_saveButton = nullptr;
    QPushButton *m_cancel = nullptr;
    QPointer<ModalOverlay> m_overlay;
};

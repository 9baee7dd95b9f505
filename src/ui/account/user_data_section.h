#pragma once

#include "account/user_service.h"

#include <QCoroTask>
#include <QMap>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class AppErrorBanner;
class BusyButton;
class QGraphicsOpacityEffect;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class ModalOverlay;

// The account's personal data: a summary card (e-mail, plan, change
// password) and a form whose save button is active only while something
// differs from what was last loaded.
class UserDataSection : public QWidget {
    Q_OBJECT
public:
    UserDataSection(QString service, std::function<void()> onLoaded, bool sideBySide,
                    QWidget *parent = nullptr);

    QCoro::Task<void> _load(bool silent = false);
    QCoro::Task<void> _save();
    // The eight trimmed editable inputs ("first", "last", "phone", "dni",
    // "addr", "city", "prov", "country").
    QMap<QString, QString> snapshot() const;

    // For tests and the screenshot script.
    bool loadingState() const { return _loading; }
    bool hasChanges() const { return _hasChanges; }
    bool saving() const { return _saving; }
    std::optional<QString> error() const { return _error; }
    QLineEdit *field(const QString &name) const { return m_fields.value(name); }
    BusyButton *saveButton() const { return m_save; }
    QPushButton *passwordButton() const;
    QString fieldError(const QString &name) const;

private:
    void build();
    void fill(const UserProfile &p);
    void onEdited();
    void render();
    bool validate();
    void openPasswordDialog();

    QString m_service;
    std::function<void()> m_onLoaded;
    bool m_sideBySide;

    std::optional<UserProfile> profile;
    bool _loading = true;
    bool _saving = false;
    std::optional<QString> _error;
    QString m_errorKey;
    QMap<QString, QString> _initial;
    bool _hasChanges = false;

    QWidget *m_body = nullptr;
    QVBoxLayout *m_bannerSlot = nullptr;
    AppErrorBanner *m_banner = nullptr;
    QLabel *m_email = nullptr;
    QLabel *m_plan = nullptr;
    QPushButton *m_passwordButton = nullptr;
    QMap<QString, QLineEdit *> m_fields;
    QMap<QString, QLabel *> m_fieldErrors;
    BusyButton *m_save = nullptr;
    QGraphicsOpacityEffect *m_saveOpacity = nullptr;
};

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
    void render();
    QLineEdit *passwordField(const QString &labelKey, class QVBoxLayout *into, int index);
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

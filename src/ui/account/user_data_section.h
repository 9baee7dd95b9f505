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
struct UserDataFieldDef;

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
    QWidget *buildSummaryCard();
    QWidget *buildFieldGroup(const QString &titleKey, const UserDataFieldDef *defs, int n,
                             const QString &name);
    void buildSaveButton();
    void layOut(QWidget *summary, QWidget *identity, QWidget *address);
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

#pragma once

#include "quelta/quelta_records.h"
#include "widgets/modal.h"

#include <QCoroTask>
#include <QPointer>

#include <functional>

class QFileDialog;
class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QrCodeView;

// Puts one client of the user's server onto a phone: its WireGuard
// configuration as a QR code the mobile WireGuard apps scan, or saved as a
// .conf file. The configuration holds the client's private key, so:
//
//   hidden --reveal--> loading --fetched--> shown
//   loading --failed--> hidden (with the reason)
//   shown --window hidden or minimised--> hidden
//   any --closed--> gone (the text is wiped)
//
// The text is fetched only when the user reveals or saves it, is kept only
// while the code is shown, is never logged, and is saved owner-only.
class ClientConfDialog : public DialogCard {
    Q_OBJECT
public:
    // Where the configuration comes from (the back end; tests hand in their own).
    using FetchConf = std::function<QCoro::Task<QString>(qint64 clientId)>;

    explicit ClientConfDialog(QueltaClientRecord record, FetchConf fetch = {}, QWidget *parent = nullptr);
    ~ClientConfDialog() override;

    // Opens the dialog over `context` and resolves when it closes.
    static QCoro::Task<void> open(QWidget *context, QueltaClientRecord record, FetchConf fetch = {});

    bool revealed() const;
    // Back to hidden: the code is cleared and the text wiped.
    void conceal();

    QPushButton *revealButton() const { return m_reveal; }
    QPushButton *saveButton() const { return m_save; }
    QToolButton *closeButton() const { return m_close; }
    QrCodeView *codeView() const { return m_code; }
    QLabel *messageLabel() const { return m_message; }
    // The save dialog while it is open.
    QFileDialog *fileDialog() const;
    QString suggestedFileName() const;

signals:
    void dismissed();
    // A save finished: the path, or an empty path when it failed.
    void saved(const QString &path);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *e) override;
    void showEvent(QShowEvent *e) override;

private:
    QCoro::Task<void> reveal();
    QCoro::Task<void> save();
    QCoro::Task<std::optional<QString>> fetch();
    void writeTo(const QString &path, const QString &conf);
    void wipe();
    void render();

    QueltaClientRecord m_record;
    FetchConf m_fetch;
    QString m_conf;
    bool m_loading = false;
    QString m_messageKey;
    QString m_messageArg;
    QPointer<QWidget> m_watchedWindow;
    QPointer<QFileDialog> m_fileDialog;

    QLabel *m_title;
    QLabel *m_subtitle;
    QToolButton *m_close;
    QStackedWidget *m_stage;
    QLabel *m_hiddenNote;
    QrCodeView *m_code;
    QLabel *m_message;
    QPushButton *m_reveal;
    QPushButton *m_save;
};

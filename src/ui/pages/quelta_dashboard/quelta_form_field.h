#pragma once

#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QToolButton;

// One field of the client dialogs: its label, the editor (one line, a password
// line with an eye button, or a comment of up to four lines) and the message
// under it. The Up and Down arrow keys move the focus to the previous or next
// control.
class QueltaFormField : public QWidget {
    Q_OBJECT
public:
    enum class Kind { line, email, password, multiline };
    QueltaFormField(const QString &labelKey, Kind kind, QWidget *parent = nullptr);

    QString text() const;
    void setText(const QString &text);
    // The translation key of the message to show, or none to hide it.
    void setError(const std::optional<QString> &key);
    std::optional<QString> errorKey() const { return m_errorKey; }
    // The message as shown (tests).
    QString errorText() const;
    bool passwordHidden() const;

    QLineEdit *lineEdit() const { return m_line; }
    QPlainTextEdit *multiLine() const { return m_multi; }
    QToolButton *eyeButton() const { return m_eye; }
    QWidget *editor() const;

protected:
    void changeEvent(QEvent *e) override;

private:
    void render();

    QLabel *m_label;
    QLabel *m_error;
    QLineEdit *m_line = nullptr;
    QPlainTextEdit *m_multi = nullptr;
    QToolButton *m_eye = nullptr;
    QString m_labelKey;
    std::optional<QString> m_errorKey;
};

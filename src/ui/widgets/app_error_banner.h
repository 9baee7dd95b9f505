#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QToolButton;

enum class AppAlertSeverity { error };

// A full-width pale red banner: error icon, message, an optional compact
// "retry" text button (focused when the banner is first shown) and a close
// button (focused when there is no retry; a 2 px red ring while focused).
class AppErrorBanner : public QWidget {
    Q_OBJECT
public:
    AppErrorBanner(QString message, AppAlertSeverity severity, std::function<void()> onRetry,
                   std::function<void()> onDismiss, QWidget *parent = nullptr);
    void setMessage(const QString &message);
    QString message() const;
    QPushButton *retryButton() const { return m_retry; }
    QToolButton *closeButton() const { return m_close; }

protected:
    void showEvent(QShowEvent *e) override;
    void paintEvent(QPaintEvent *e) override;

private:
    QLabel *m_text;
    QPushButton *m_retry = nullptr;
    QToolButton *m_close;
    bool m_focusedOnce = false;
};

#pragma once

#include <QWidget>

#include <functional>

class QPushButton;

// Full page: a large red no-wifi icon, the title, the message in grey and a
// filled "retry" button (180 × 45).
class NoInternetPage : public QWidget {
    Q_OBJECT
public:
    // `titleKey` and `messageKey` are translation keys (the texts follow the language).
    NoInternetPage(QString titleKey, QString messageKey, std::function<void()> onRetry,
                   QWidget *parent = nullptr);
    QPushButton *retryButton() const { return m_retry; }

private:
    QPushButton *m_retry;
};

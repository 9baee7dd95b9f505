#pragma once

#include <QPointer>

class QFileDialog;

#include "core/observable.h"
#include "support/app_log_service.h"

#include <QFrame>
#include <QList>

class BusyButton;
class QLabel;
class QListWidget;
class QToolButton;

// The app-log panel of the settings sections: the entries live, copy and send.
// It keeps its own list: the log's latest entries when it opens, then every
// new one; above 200 entries each new one drops the oldest (so a list that
// started above 200 keeps its size rather than shrinking).
class AppLogsCard : public QFrame {
    Q_OBJECT
public:
    static constexpr int kMaxShown = 200;

    explicit AppLogsCard(bool initiallyExpanded = false, QWidget *parent = nullptr);

    const QList<LogEntry> &entries() const { return m_entries; }
    bool expanded() const { return m_expanded; }
    bool sending() const { return m_sending; }
    void toggle();
    void copy();
    // Asks where, then writes the session's log there (secrets masked).
    void chooseFileAndSave();
    QCoro::Task<void> send();

    QListWidget *list() const { return m_list; }
    QLabel *subtitle() const { return m_subtitle; }
    BusyButton *sendButton() const { return m_send; }
    BusyButton *saveButton() const { return m_save; }

protected:
    void mouseReleaseEvent(QMouseEvent *e) override;

private:
    void append(const LogEntry &entry);
    void addRow(const LogEntry &entry);
    void render();
    void scrollToEndAfterFrame();

    bool m_expanded;
    bool m_sending = false;
    QList<LogEntry> m_entries;
    Subscription m_sub;

    QWidget *m_header;
    QLabel *m_title;
    QLabel *m_subtitle;
    QLabel *m_arrow;
    BusyButton *m_copy;
    BusyButton *m_send;
    BusyButton *m_save;
    QPointer<QFileDialog> m_saveDialog;
    QFrame *m_divider;
    QListWidget *m_list;
    QLabel *m_empty;
};

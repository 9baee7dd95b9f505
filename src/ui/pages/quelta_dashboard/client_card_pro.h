#pragma once

#include "pages/quelta_dashboard/quelta_clients_state.h"

#include <QColor>
#include <QFrame>

#include <optional>

class QLabel;
class QToolButton;
class QVBoxLayout;
class Spinner;
class ThroughputChart;

// One client of the server: name and owner line, status/type/device/latency
// badges, e-mail, terms, last connection, comments, creation date, and the
// connect or stop, edit and delete buttons.
class ClientCardPro : public QFrame {
    Q_OBJECT
public:
    explicit ClientCardPro(QWidget *parent = nullptr);

    // `busy`: the card's connect/disconnect (or the auto-reconnect) runs;
    // `sectionBusy`: an add, edit or delete runs (edit and delete do nothing).
    void render(const QueltaClientRecord &record, const ConnView &view, bool busy, bool sectionBusy,
                std::optional<std::optional<int>> latency);

    const QueltaClientRecord &record() const { return m_record; }
    const ConnView &view() const { return m_view; }

    // "— ms" or the value clamped to 0…9999 followed by " ms", and its colour.
    static QString latencyText(std::optional<int> ms);
    static QColor latencyColour(std::optional<int> ms);
    // The last connection as the card writes it: "never" when blank; an
    // ISO-8601 date-time in local time as "yyyy-MM-dd HH:mm"; any other text as it is.
    static QString _fmtLastConnection(const std::optional<QString> &lastConnection);
    // `createdAt` as parsed (not moved to local time), "yyyy-MM-dd HH:mm".
    static QString formatDate(const QDateTime &at);

    QToolButton *connectButton() const { return m_connect; }
    QToolButton *stopButton() const { return m_stop; }
    QToolButton *editButton() const { return m_edit; }
    QToolButton *deleteButton() const { return m_delete; }
    QToolButton *phoneButton() const { return m_phone; }
    ThroughputChart *throughputChart() const { return m_throughput; }
    QLabel *statusBadge() const { return m_status; }
    QLabel *latencyBadge() const { return m_latency; }
    QLabel *deviceBadge() const { return m_device; }
    bool spinnerShown() const;

signals:
    void toggleRequested();
    void editRequested();
    void deleteRequested();
    // The client's configuration onto a phone (QR code or .conf file).
    void phoneRequested();
    void focusSidebarRequested();

protected:
    void keyPressEvent(QKeyEvent *e) override;

private:
    QueltaClientRecord m_record;
    ConnView m_view;
    bool m_busy = false;
    bool m_sectionBusy = false;

    QLabel *m_name;
    QLabel *m_owner;
    QLabel *m_status;
    QLabel *m_type;
    QLabel *m_device;
    QLabel *m_latency;
    QLabel *m_email;
    QLabel *m_terms;
    QLabel *m_last;
    QLabel *m_comments;
    QLabel *m_created;
    QToolButton *m_connect;
    QToolButton *m_stop;
    QToolButton *m_edit;
    QToolButton *m_delete;
    QToolButton *m_phone;
    Spinner *m_spinner;
    ThroughputChart *m_throughput;
};

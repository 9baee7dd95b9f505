#pragma once

#include "core/observable.h"
#include "pages/quelta_dashboard/quelta_clients_state.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <optional>

// The flows of the clients section, without a widget: loading and polling the
// list, following the tunnel, measuring the latency of the client up here, a
// card's connect and disconnect (bounded, rolled back on failure), and add,
// edit and delete. The section view renders the state (QueltaClientsState)
// on `changed()` and opens the dialogs this class asks for through `Ui`.
//
// Timers (10 s list poll, 15 s health check) run only while the view says
// the section is shown.
class QueltaClientsFlows : public QObject, public QueltaClientsState {
    Q_OBJECT
public:
    // What the flows ask of the screen. Each is required.
    struct Ui {
        std::function<void(const QString &text)> toast;
        std::function<QCoro::Task<std::optional<QueltaClientCreateRequest>>()> addDialog;
        std::function<QCoro::Task<std::optional<QJsonObject>>(QueltaClientRecord)> editDialog;
        std::function<QCoro::Task<bool>(QueltaClientRecord)> confirmDelete;
        // Runs the operation behind the modal loading dialog with the text.
        std::function<QCoro::Task<void>(QString text, std::function<QCoro::Task<void>()> operation)>
            withLoading;
    };

    explicit QueltaClientsFlows(Ui ui, QObject *parent = nullptr);
    ~QueltaClientsFlows() override;

    // Starts or stops the poll and health timers (the section shown or not).
    void setShown(bool shown);
    bool shown() const { return m_shown; }
    bool timersRunning() const { return m_poll.isActive() || m_health.isActive(); }
    // The application came back to the foreground.
    void onResumed();

    QCoro::Task<void> _bootstrap();
    QCoro::Task<void> _loadClients(bool silent = false, bool force = false);
    QCoro::Task<void> _reloadLocalCache();
    QCoro::Task<void> _reconcileWithWireGuard();
    QCoro::Task<void> _updateLatencyForActive();
    QCoro::Task<void> _toggleConnection(QueltaClientRecord record);
    QCoro::Task<void> _openAddClientModal();
    QCoro::Task<void> _openEditClientModal(int index);
    QCoro::Task<void> _confirmDelete(int index);
    QCoro::Task<void> _setLocalConn(qint64 clientId, std::optional<bool> value);

    void clearError();
    // Starts a flow of this section, logging an escaped error.
    void launch(QCoro::Task<void> task);

signals:
    void changed();

private:
    // What a failed connect or disconnect of a card restores.
    struct ToggleUndo {
        qint64 id = 0;
        std::optional<bool> mark;     // the client's own mark before the toggle
        std::optional<qint64> active; // the active client before the toggle
    };
    bool _mayToggle(const QueltaClientRecord &record, const ConnView &view);
    QCoro::Task<void> _toggleOff(ToggleUndo undo);
    QCoro::Task<void> _toggleOn(ToggleUndo undo);
    static QCoro::Task<void> _rollBackToggle(QPointer<QueltaClientsFlows> f, ToggleUndo undo);
    QCoro::Task<void> _pollTick();
    QCoro::Task<void> _healthTick();
    QCoro::Task<void> _startWireGuardWatcher();
    void _startPolling();
    void _startWireGuardHealthCheck();
    void _onTunnelStatus(const QString &name);
    void toast(const QString &key);

    Ui m_ui;
    bool m_shown = false;
    bool m_closed = false;
    quint64 m_toggleSerial = 0; // the latest toggle owns the busy client
    QTimer m_poll;
    QTimer m_health;
    Subscription m_statusSub;
    Subscription m_autoReconnectSub;
};

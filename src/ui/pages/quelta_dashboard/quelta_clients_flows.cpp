/*
 * Runs the actions behind the client list: loading, connecting and disconnecting, adding, editing
 * and deleting. State lives in members such as the list, the marks, the active client, the
 * latencies and the busy flags, and changed() tells listeners that they were updated. A poll
 * timer, a health timer and the tunnel's status stream feed the same small steps: reconcile with
 * the tunnel, measure latency, reload silently. The flows are coroutines that may outlive this
 * object, so they hold a QPointer and test it after a wait before touching members.
 */
#include "pages/quelta_dashboard/quelta_clients_flows.h"

#include "core/async.h"
#include "core/durations.h"
#include "core/errors.h"
#include "i18n/i18n.h"
#include "platform/tunnel_plugin.h"
#include "quelta/app_group_bridge.h"
#include "quelta/quelta_client_service.h"
#include "quelta/quelta_conn.h"
#include "quelta/quelta_local_conn_store.h"
#include "support/app_log_service.h"
#include "tunnel/veldra_settings_prefs.h"
#include "tunnel/veldra_vpn_service.h"

#include <QPointer>

namespace {
const QString kClientsFlowsTag = QStringLiteral("Quelta");

} // namespace

QueltaClientsFlows::QueltaClientsFlows(Ui ui, QObject *parent) : QObject(parent), m_ui(std::move(ui)) {
    // The timers are only wired here; setShown(true) starts them. The first load and the status
    // watcher start at once, shown or not.
    connect(&m_poll, &QTimer::timeout, this, [this] { launch(_pollTick()); });
    connect(&m_health, &QTimer::timeout, this, [this] { launch(_healthTick()); });
    // The cards of the client the auto-reconnect brings up show its spinner.
    m_autoReconnectSub = QueltaConn::autoReconnectBusyClient.listen(
        [this](const std::optional<qint64> &) { emit changed(); }, this);
    launch(_bootstrap());
    launch(_startWireGuardWatcher());
}

QueltaClientsFlows::~QueltaClientsFlows() {
    // Flows still waiting are not cancelled here; they find their QPointer null when they resume.
    m_closed = true;
    m_poll.stop();
    m_health.stop();
    m_statusSub.cancel();
    m_autoReconnectSub.cancel();
}

// Starts a flow nobody waits for. An exception that escapes it is logged here, as no caller could
// catch it.
void QueltaClientsFlows::launch(QCoro::Task<void> task) {
    ::launch(std::move(task), [](const QString &error) {
        AppLogService::e(kClientsFlowsTag, QStringLiteral("Clients flow failed"), error);
    });
}

void QueltaClientsFlows::setShown(bool shown) {
    // Repeating the same value leaves running timers alone, so their intervals are not restarted.
    if (m_closed || shown == m_shown) return;
    m_shown = shown;
    if (shown) {
        _startPolling();
        _startWireGuardHealthCheck();
    } else {
        m_poll.stop();
        m_health.stop();
    }
}

void QueltaClientsFlows::_startPolling() {
    m_poll.stop();
    m_poll.start(Durations::get().queltaListPoll);
}

void QueltaClientsFlows::_startWireGuardHealthCheck() {
    m_health.stop();
    m_health.start(Durations::get().queltaHealthCheck);
}

void QueltaClientsFlows::onResumed() {
    launch(_reconcileWithWireGuard());
}

void QueltaClientsFlows::toast(const QString &key) {
    if (m_ui.toast) m_ui.toast(tr_(key));
}

void QueltaClientsFlows::clearError() {
    _errorText.reset();
    emit changed();
}

// --- loading -------------------------------------------------------------------

QCoro::Task<void> QueltaClientsFlows::_bootstrap() {
    // The local marks and the tunnel state are read before the client list is fetched, so they are
    // in place when the first records arrive.
    QPointer<QueltaClientsFlows> self(this);
    co_await _reloadLocalCache();
    if (!self) co_return;
    co_await _reconcileWithWireGuard();
    if (!self) co_return;
    co_await _loadClients();
}

// A silent load shows no spinner and keeps the old list on failure; a loud one sets _loading and,
// on failure, _errorText. force lets a silent load skip the busy check, for reloads that belong to
// an operation which is itself busy.
QCoro::Task<void> QueltaClientsFlows::_loadClients(bool silent, bool force) {
    QPointer<QueltaClientsFlows> self(this);
    // A silent refresh never lands in the middle of a connect or an edit.
    if (silent && !force && busyConnecting()) co_return;
    if (!silent) {
        _loading = true;
        _errorText.reset();
        emit changed();
    }
    // Results are gathered in locals and assigned together at the end, so a failure halfway leaves
    // the list and the active client as they were.
    std::exception_ptr failure;
    QList<QueltaClientRecord> clients;
    std::optional<qint64> active;
    try {
        clients = co_await QueltaClientService::fetchClients();
        if (!self) co_return;
        co_await _reloadLocalCache();
        if (!self) co_return;
        active = co_await QueltaLocalConnStore::getActiveClientId();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
        if (silent) {
            AppLogService::w(kClientsFlowsTag, QStringLiteral("Clients silent refresh failed (ignored): ") +
                                                   errorText(failure));
            co_return;
        }
        AppLogService::e(kClientsFlowsTag, QStringLiteral("Clients load failed"), errorText(failure));
        _loading = false;
        _errorText = tr_(QStringLiteral("quelta.clients.error_load"));
        emit changed();
        co_return;
    }
    // A silent success also clears an error left by an earlier load.
    _clients = clients;
    _activeClient = active;
    _loading = false;
    _errorText.reset();
    emit changed();
}

QCoro::Task<void> QueltaClientsFlows::_reloadLocalCache() {
    QPointer<QueltaClientsFlows> self(this);
    const QMap<qint64, bool> marks = co_await QueltaLocalConnStore::readAll();
    if (!self) co_return;
    _localMarks = marks;
    emit changed();
}

// Reads whether the tunnel is up and which client is active, and sets both together. It swallows
// its exceptions, so callers can await it without a guard, and on failure the last known state
// stays.
QCoro::Task<void> QueltaClientsFlows::_reconcileWithWireGuard() {
    QPointer<QueltaClientsFlows> self(this);
    try {
        co_await VeldraVpnService::init();
        const bool up = co_await VeldraVpnService::isConnected();
        const std::optional<qint64> active = co_await QueltaLocalConnStore::getActiveClientId();
        if (!self) co_return;
        _tunnelUp = up;
        _activeClient = active;
        emit changed();
    } catch (...) {
        // The next tick tries again.
    }
}

// Relies on a fresh _tunnelUp, so callers reconcile first. Its exceptions are swallowed too, so a
// failed measurement cannot make a toggle count as failed.
QCoro::Task<void> QueltaClientsFlows::_updateLatencyForActive() {
    QPointer<QueltaClientsFlows> self(this);
    try {
        const std::optional<qint64> active = co_await QueltaLocalConnStore::getActiveClientId();
        if (!self) co_return;
        if (!_tunnelUp || !active) {
            // With the tunnel down the old figure is dropped, and changed() is emitted only if
            // there was one.
            if (active && _latencies.remove(*active) > 0) emit changed();
            co_return;
        }
        co_await VeldraVpnService::init();
        const std::optional<int> ms = co_await VeldraVpnService::measureTcpLatencyMs();
        if (!self) co_return;
        _latencies.insert(*active, ms);
        emit changed();
    } catch (...) {
    }
}

// --- timers and the tunnel watcher ------------------------------------------------

QCoro::Task<void> QueltaClientsFlows::_pollTick() {
    QPointer<QueltaClientsFlows> self(this);
    // The text a companion would show when the tunnel breaks, in the user's language.
    co_await AppGroupBridge::setString(QStringLiteral("wd_notif_body"),
                                       tr_(QStringLiteral("veldra.dashboard.tunnel_broken")));
    if (!self || busyConnecting()) co_return;
    co_await _reconcileWithWireGuard();
    if (!self) co_return;
    co_await _loadClients(true);
}

QCoro::Task<void> QueltaClientsFlows::_healthTick() {
    QPointer<QueltaClientsFlows> self(this);
    co_await _reconcileWithWireGuard();
    if (!self) co_return;
    // The latency is left alone while an add, edit, delete or toggle is running.
    if (!_busy && !_busyClient) co_await _updateLatencyForActive();
}

QCoro::Task<void> QueltaClientsFlows::_startWireGuardWatcher() {
    QPointer<QueltaClientsFlows> self(this);
    try {
        co_await VeldraVpnService::init();
    } catch (...) {
        // Without the tunnel service there is no status stream to follow; the timers still
        // reconcile while the list is shown.
        co_return;
    }
    if (!self) co_return;
    m_statusSub.cancel();
    m_statusSub = VeldraVpnService::statusStream().listen(
        [this](const TunnelStatus &s) { _onTunnelStatus(tunnelStatusName(s)); }, this);
}

// Matches parts of the lower-cased name: "Reconnecting" holds "reconnect" and starts a refresh,
// while "connected" holds none of the words and is ignored. The refresh runs in the order
// reconcile, latency, silent reload, as the latency step reads what reconcile set.
void QueltaClientsFlows::_onTunnelStatus(const QString &name) {
    const QString n = name.toLower();
    static const char *const kDrops[] = {"disconnected", "down", "network", "link", "reconnect"};
    bool drop = false;
    for (const char *w : kDrops)
        drop = drop || n.contains(QLatin1String(w));
    if (!drop) return;
    // The pointer is passed as a parameter, not captured: a coroutine keeps its parameters in its
    // frame, but a lambda's captures die with the temporary lambda.
    launch([](QPointer<QueltaClientsFlows> f) -> QCoro::Task<void> {
        co_await f->_reconcileWithWireGuard();
        if (!f) co_return;
        co_await f->_updateLatencyForActive();
        if (!f) co_return;
        co_await f->_loadClients(true);
    }(QPointer<QueltaClientsFlows>(this)));
}

// --- a card's connect and disconnect ---------------------------------------------------

QCoro::Task<void> QueltaClientsFlows::_setLocalConn(qint64 clientId, std::optional<bool> value) {
    // The store is written before the map in memory, so if the write throws, the map keeps its old
    // mark. No value removes the mark, which is not the same as storing false.
    QPointer<QueltaClientsFlows> self(this);
    co_await QueltaLocalConnStore::set(clientId, value);
    if (!self) co_return;
    if (value)
        _localMarks.insert(clientId, *value);
    else
        _localMarks.remove(clientId);
    emit changed();
}

QCoro::Task<void> QueltaClientsFlows::_toggleConnection(QueltaClientRecord record) {
    QPointer<QueltaClientsFlows> self(this);
    if (QueltaConn::autoReconnectBusyClient.value()) co_return;
    const ConnView view = _viewOf(record);
    if (!_mayToggle(record, view)) co_return;

    // 5. Busy, and what a roll-back restores.
    const quint64 serial = ++m_toggleSerial;
    _busyClient = record.id;
    emit changed();
    QElapsedTimer started;
    started.start();
    // A missing mark is remembered as no value, so the roll-back removes the mark again and does
    // not store false.
    const auto markIt = _localMarks.constFind(record.id);
    ToggleUndo undo{record.id, markIt == _localMarks.constEnd() ? std::nullopt : std::optional<bool>(*markIt),
                    std::nullopt};
    const bool disconnecting = view.connected;
    std::exception_ptr failure;
    try {
        // Read before either branch overwrites it. If this read throws, nothing has been changed
        // yet, so there is nothing to roll back.
        undo.active = co_await QueltaLocalConnStore::getActiveClientId();
        if (!self) co_return;
        if (disconnecting)
            co_await _toggleOff(undo);
        else
            co_await _toggleOn(undo);
        if (!self) co_return;
        // 8.
        co_await _reconcileWithWireGuard();
        if (!self) co_return;
        co_await _updateLatencyForActive();
    } catch (...) {
        // C++ forbids co_await inside a catch block, so the exception is kept and handled after
        // it, where the flow may wait again.
        failure = std::current_exception();
    }
    if (!self) co_return;
    // 9.
    if (failure) {
        AppLogService::e(kClientsFlowsTag, QStringLiteral("Client connect/disconnect failed"),
                         errorText(failure));
        toast(isTunnelHelperForbidden(errorText(failure))
                  ? QStringLiteral("vpn_errors.tunnel_helper_forbidden")
                  : QStringLiteral("quelta.clients.error_connection"));
        co_await _reconcileWithWireGuard();
        if (!self) co_return;
    }
    // 10. A stop keeps its spinner at least 0.9 s, so the card never flickers.
    if (disconnecting) {
        const auto least = Durations::get().queltaOverlayMinSpinner;
        const auto spent = std::chrono::milliseconds(started.elapsed());
        // With a minimum of 900 ms, a stop that took 300 ms waits 600 ms more and one that took
        // 1200 ms does not wait. Failed stops are held too.
        if (spent < least) co_await sleepFor(least - spent);
        if (!self) co_return;
    }
    // 11. Only the latest toggle clears the busy client (a forced stop may
    // have taken over while a connect was still running).
    if (serial == m_toggleSerial) _busyClient.reset();
    // Say a connect has serial 1 and a forced stop takes serial 2: when the connect ends, 1 is not
    // 2, so the spinner stays until the stop ends. The closing reload likewise waits until no
    // client is busy.
    emit changed();
    if (!_busyClient) co_await _loadClients(true);
}

// Answers whether the tap may go on; the last two refusals show a toast, the first is silent. An
// invited client that is already connected passes the second test, so one that is up here can
// still be stopped.
bool QueltaClientsFlows::_mayToggle(const QueltaClientRecord &record, const ConnView &view) {
    // 1-2. The auto-reconnect owns the tunnel (checked by the caller); another
    // card's toggle runs; a second tap on the card being connected here is a
    // forced stop.
    if (_busyClient && !(*_busyClient == record.id && view.mine)) return false;
    // 3-4. Invited clients and clients up elsewhere are not for this computer.
    if (record.clientType == QueltaClientType::invited && !view.connected) {
        toast(QStringLiteral("quelta.clients.invited_no_connect"));
        return false;
    }
    if (view.remote) {
        toast(QStringLiteral("quelta.clients.remote_connected"));
        return false;
    }
    return true;
}

// Puts the client's mark and the active client back as they were before a
// toggle that failed (through the flows while they exist, else the store).
QCoro::Task<void> QueltaClientsFlows::_rollBackToggle(QPointer<QueltaClientsFlows> f, ToggleUndo undo) {
    co_await QueltaLocalConnStore::setActiveClientId(undo.active);
    if (f)
        co_await f->_setLocalConn(undo.id, undo.mark);
    else
        co_await QueltaLocalConnStore::set(undo.id, undo.mark);
}

// 6. Disconnect: marks first, then the tunnel down within the bound.
QCoro::Task<void> QueltaClientsFlows::_toggleOff(ToggleUndo undo) {
    QPointer<QueltaClientsFlows> self(this);
    co_await QueltaLocalConnStore::setActiveClientId(std::nullopt);
    if (!self) co_return;
    co_await _setLocalConn(undo.id, false);
    if (!self) co_return;
    // _updateLatencyForActive() would miss this entry: the store no longer names an active client
    // by the time it runs.
    _latencies.remove(undo.id);
    emit changed();
    std::exception_ptr stopFailure;
    try {
        auto stop = VeldraVpnService::disconnect();
        co_await withTimeout<void>(std::move(stop), Durations::get().queltaToggleBound,
                                   QStringLiteral("Timeout en disconnect"));
    } catch (...) {
        stopFailure = std::current_exception();
    }
    if (stopFailure) {
        // There is no test of self before this: the store must be put right even when the flows
        // are gone. The rethrow hands the failure to _toggleConnection(), which logs it and shows
        // the toast.
        co_await _rollBackToggle(self, undo);
        std::rethrow_exception(stopFailure);
    }
    // Stops the watchdog and keeps the auto-reconnect away until the
    // user connects again.
    co_await QueltaConn::markUserDisconnected();
}

// 7. Connect: this client marked as the one up here, the others cleared,
// then the tunnel within the bound.
QCoro::Task<void> QueltaClientsFlows::_toggleOn(ToggleUndo undo) {
    QPointer<QueltaClientsFlows> self(this);
    co_await QueltaLocalConnStore::setActiveClientId(undo.id);
    if (!self) co_return;
    co_await _setLocalConn(undo.id, true);
    if (!self) co_return;
    co_await QueltaLocalConnStore::clearOthersConnected(undo.id);
    if (!self) co_return;
    // The others were cleared in the store, so the marks in memory are read again.
    co_await _reloadLocalCache();
    if (!self) co_return;
    const bool split = co_await VeldraSettingsPrefs::getQueltaSplitTunnel();
    if (!self) co_return;
    std::exception_ptr connectFailure;
    try {
        auto up = QueltaConn::connectClient(undo.id, split);
        co_await withTimeout<void>(std::move(up), Durations::get().queltaToggleBound,
                                   QStringLiteral("Timeout en connect"));
    } catch (...) {
        connectFailure = std::current_exception();
    }
    if (connectFailure) {
        // A connect that outlived the bound must not come up behind the
        // roll-back: it is told to take its tunnel down when it lands.
        if (QueltaConn::connectPending()) QueltaConn::cancelPendingConnect();
        co_await _rollBackToggle(self, undo);
        std::rethrow_exception(connectFailure);
    }
}

// --- add, edit, delete ----------------------------------------------------------------

QCoro::Task<void> QueltaClientsFlows::_openAddClientModal() {
    QPointer<QueltaClientsFlows> self(this);
    if (_busy) co_return;
    const std::optional<QueltaClientCreateRequest> request = co_await m_ui.addDialog();
    if (!self || !request) co_return;
    const bool invited = request->clientType == QueltaClientType::invited;
    _busy = true;
    emit changed();
    std::exception_ptr failure;
    try {
        const QueltaClientCreateRequest body = *request;
        std::function<QCoro::Task<void>()> operation = [self, body]() -> QCoro::Task<void> {
            return [](QPointer<QueltaClientsFlows> f, QueltaClientCreateRequest r) -> QCoro::Task<void> {
                co_await QueltaClientService::createClient(r);
                // The client is created even if the flows have gone meanwhile; only the reload is
                // skipped then. A failed silent reload does not throw, so it is not reported as a
                // failed create.
                if (f) co_await f->_loadClients(true, true);
            }(self, body);
        };
        co_await m_ui.withLoading(tr_(invited ? QStringLiteral("quelta.clients.creating_invite")
                                              : QStringLiteral("quelta.clients.creating_admin")),
                                  operation);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
        AppLogService::e(kClientsFlowsTag, QStringLiteral("Client create failed"), errorText(failure));
        toast(QStringLiteral("quelta.clients.error_connection"));
    } else {
        toast(invited ? QStringLiteral("quelta.clients.invite_created")
                      : QStringLiteral("quelta.clients.admin_created"));
    }
    _busy = false;
    emit changed();
}

QCoro::Task<void> QueltaClientsFlows::_openEditClientModal(int index) {
    QPointer<QueltaClientsFlows> self(this);
    if (_busy || index < 0 || index >= _clients.size()) co_return;
    // A copy, because a poll may replace _clients while the dialog is open and the index could
    // then point at another client.
    const QueltaClientRecord record = _clients.at(index);
    const std::optional<QJsonObject> changes = co_await m_ui.editDialog(record);
    if (!self || !changes || changes->isEmpty()) co_return;
    _busy = true;
    emit changed();
    std::exception_ptr failure;
    try {
        co_await QueltaClientService::updateClient(record.id, *changes);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
        AppLogService::e(kClientsFlowsTag, QStringLiteral("Client update failed"), errorText(failure));
        toast(QStringLiteral("quelta.clients.error_connection"));
    } else {
        toast(QStringLiteral("quelta.clients.client_updated"));
    }
    _busy = false;
    emit changed();
    // The card shows the saved values at once rather than at the next poll.
    if (!failure) co_await _loadClients(true, true);
}

QCoro::Task<void> QueltaClientsFlows::_confirmDelete(int index) {
    QPointer<QueltaClientsFlows> self(this);
    if (_busy || index < 0 || index >= _clients.size()) co_return;
    // Copied before the question, so the client deleted is the one the user was asked about.
    const QueltaClientRecord record = _clients.at(index);
    const bool yes = co_await m_ui.confirmDelete(record);
    if (!self || !yes) co_return;
    _busy = true;
    emit changed();
    std::exception_ptr failure;
    try {
        const qint64 id = record.id;
        std::function<QCoro::Task<void>()> operation = [self, id]() -> QCoro::Task<void> {
            return [](QPointer<QueltaClientsFlows> f, qint64 clientId) -> QCoro::Task<void> {
                // The server comes first: if this call throws, none of the local steps run and the
                // client keeps its mark. After it succeeds the store is cleaned even when the
                // flows are gone.
                co_await QueltaClientService::deleteClient(clientId);
                co_await QueltaLocalConnStore::set(clientId, std::nullopt);
                const std::optional<qint64> active = co_await QueltaLocalConnStore::getActiveClientId();
                // Only the deleted client is cleared: with client 7 active, deleting 5 leaves 7
                // active.
                if (active == clientId) co_await QueltaLocalConnStore::setActiveClientId(std::nullopt);
                if (!f) co_return;
                f->_localMarks.remove(clientId);
                // The reload brings a new list but does not touch the latencies, so the entry is
                // removed by hand.
                f->_latencies.remove(clientId);
                co_await f->_loadClients(true, true);
            }(self, id);
        };
        co_await m_ui.withLoading(tr_(QStringLiteral("quelta.clients.deleting")), operation);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
        AppLogService::e(kClientsFlowsTag, QStringLiteral("Client delete failed"), errorText(failure));
        toast(QStringLiteral("quelta.clients.error_connection"));
    } else {
        toast(QStringLiteral("quelta.clients.client_deleted"));
    }
    _busy = false;
    emit changed();
}

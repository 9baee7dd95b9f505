/*
 * Drives the VPN dashboard screen: coroutines query the tunnel, country, address and connectivity
 * services, store the answers in members and call changed(), which queues one render() that passes
 * this object to the child widgets. Button signals wired in buildUi() lead back into operations
 * such as _onCountryTap() and _disconnect(), run through start(), which logs what they throw.
 * _changingConnection, _disconnectingNow and _connectingCountryCode work as a lock between
 * connecting, disconnecting and syncing with the real tunnel. After an await, the QPointer to this
 * must be tested before a member is touched, because the screen may be gone by then.
 */
#include "pages/veldra_dashboard/veldra_dashboard.h"

#include "app/screen_stack.h"
#include "core/async.h"
#include "core/durations.h"
#include "core/errors.h"
#include "i18n/i18n.h"
#include "pages/login_page.h"
#include "pages/veldra_dashboard/veldra_countries_card.h"
#include "pages/veldra_dashboard/veldra_covers.h"
#include "pages/veldra_dashboard/veldra_home_section.h"
#include "pages/veldra_dashboard/veldra_message_box.h"
#include "pages/veldra_dashboard/veldra_sidebar.h"
#include "pages/veldra_dashboard/veldra_status_card.h"
#include "pages/veldra_dashboard/veldra_top_bar.h"
#include "platform/connectivity_watcher.h"
#include "platform/platform.h"
#include "services/app_log_service.h"
#include "services/auth_service.h"
#include "services/status.h"
#include "services/veldra/veldra_settings_prefs.h"
#include "services/vpn_transition.h"
#include "subpage/user_data_section.h"
#include "subpage/veldra_settings_section.h"
#include "top_menu.h"
#include "utilities.h"
#include "utils/theme.h"
#include "widgets/app_lifecycle.h"
#include "widgets/branded_loader.h"
#include "widgets/toast.h"
#include "widgets/upgrade_plan_dialog.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
const QString kTag = QStringLiteral("Veldra");

// The television check: this client never runs on a television.
struct TvDetectionService {
    static QCoro::Task<bool> isAndroidTv() { co_return false; }
};

} // namespace

// One set of replaceable callbacks shared by the whole process. An empty hook means the real login
// page, toast, dialog or menu is used, as the callers below show.
VeldraDashboard::Hooks &VeldraDashboard::hooks() {
    static Hooks h;
    return h;
}

VeldraDashboard::VeldraDashboard(QWidget *parent) : QWidget(parent) {
    // Single shot, because _onInternetPoll() arms it again only after its check has answered; a
    // slow check therefore delays the next one instead of overlapping it.
    m_internetPoll.setSingleShot(true);
    m_sectionTimer.setSingleShot(true);
    m_renderTimer.setSingleShot(true);
    // Zero interval: the timeout fires once control is back in the event loop, so several
    // changed() calls in one stretch of code end in a single render().
    m_renderTimer.setInterval(0);
    connect(&m_renderTimer, &QTimer::timeout, this, &VeldraDashboard::render);
    connect(&m_internetPoll, &QTimer::timeout, this, [this] { start(_onInternetPoll()); });
    connect(&m_sectionTimer, &QTimer::timeout, this, [this] {
        _sectionLoading = false;
        changed();
    });
    connect(&m_statsTimer, &QTimer::timeout, this, [this] { start(_statsTick()); });

    // The widgets must exist before the flows start, since a flow may run up to its first real
    // wait inside this call and already ask for a repaint.
    buildUi();
    start(_startUp());
}

VeldraDashboard::~VeldraDashboard() {
    // Closing: stop listening and cancel every timer and subscription; flows
    // still waiting see the guard and stop.
    m_closed = true;
    // The subscriptions hold lambdas that capture the bare this pointer, so they are cancelled
    // here, before the members they use are destroyed.
    m_transitionSub.cancel();
    m_connSub.cancel();
    m_statusSub.cancel();
    m_internetPoll.stop();
    m_sectionTimer.stop();
    m_statsTimer.stop();
    m_renderTimer.stop();
}

// Runs a flow without waiting for it. An exception that escapes the flow ends up in the log here
// and nowhere on the screen, so a flow that wants to tell the user something must do so itself.
void VeldraDashboard::start(QCoro::Task<void> task) {
    launch(std::move(task),
           [](const QString &error) { AppLogService::e(kTag, QStringLiteral("Flow failed"), error); });
}

// Call after changing state that is drawn. Ten calls in a row still give one render, since an
// active timer is left alone, and nothing is queued once the destructor has set m_closed.
void VeldraDashboard::changed() {
    if (!m_closed && !m_renderTimer.isActive()) m_renderTimer.start();
}

// --- start-up ----------------------------------------------------------------

QCoro::Task<void> VeldraDashboard::_startUp() {
    QPointer<VeldraDashboard> self(this);
    // 1. Life cycle.
    connect(&AppLifecycle::instance(), &AppLifecycle::resumed, this, [this] { onLifecycleChanged(true); });
    connect(&AppLifecycle::instance(), &AppLifecycle::paused, this, [this] { onLifecycleChanged(false); });
    // Read once by hand, because the two signals report only later changes, not the state the
    // application is in now.
    _appResumed = AppLifecycle::instance().inForeground();

    // 2. Only the loader until the television check answers.
    const bool tv = co_await TvDetectionService::isAndroidTv();
    if (!self) co_return;
    // Giving the optional a value, whichever it is, is what makes render() move from the loader
    // page to the frame.
    _isTv = tv;
    changed();

    // Steps 3 to 6 are started, not awaited, so their answers may arrive in any order; each one
    // checks the state again after its waits instead of counting on the others.
    start(_initWireguard());                                     // 3
    start(_bootstrapVpnState());                                 // 4
    start(_refreshPublicIp());                                   // 5
    start([](QPointer<VeldraDashboard> d) -> QCoro::Task<void> { // 6
        // The country list comes first because the reconnect looks up the remembered code in
        // _countries and gives up when it is not there.
        co_await d->_refreshCountriesInBackground();
        if (d) co_await d->_tryAutoReconnectLastCountry();
    }(self));

    // 7. The transition flag.
    m_transitionSub = VpnTransition::active.listen([this](const bool &) { _onVpnTransitionChanged(); }, this);

    // 8. After the first frame.
    QTimer::singleShot(0, this, [this] { start(_afterFirstFrame()); });

    // 9. Connectivity changes, a repeat of the previous report dropped.
    auto last = std::make_shared<std::optional<QList<NetworkKind>>>();
    // The previous report lives in a shared optional that starts empty, so the first report gets
    // through. Of two equal lists in a row the second is ignored and costs no new internet check.
    m_connSub = Platform::connectivity().changes().listen(
        [this, last](const QList<NetworkKind> &kinds) {
            if (*last && **last == kinds) return;
            *last = kinds;
            start(_onConnectivityChanged(kinds));
        },
        this);
}

QCoro::Task<void> VeldraDashboard::_afterFirstFrame() {
    // The order matters: the internet check settles _internetBlocked first, then the poll begins,
    // and only then is the tunnel state read, so the statistics loop is decided on known values.
    QPointer<VeldraDashboard> self(this);
    co_await _guardInternetAtStart();
    if (!self) co_return;
    _startGuardDone = true;
    changed();
    _startInternetPoll();
    co_await _syncVpnUiWithRealState(QStringLiteral("first_frame"));
    if (!self) co_return;
    _syncStatsLoop();
}

QCoro::Task<void> VeldraDashboard::_initWireguard() {
    // Brings up the tunnel service and then follows its status. A failure of init() is swallowed
    // and the flow goes on, so the screen still gets a status, a country list and a sync.
    QPointer<VeldraDashboard> self(this);
    try {
        co_await VeldraVpnService::init();
    } catch (...) {
    }
    if (!self) co_return;
    // This value stands if the query below throws, so an unreadable tunnel is first shown as
    // disconnected.
    TunnelStatus status = TunnelStatus::disconnected;
    try {
        status = co_await VeldraVpnService::status();
    } catch (...) {
    }
    if (!self) co_return;
    _status = status;
    changed();
    // Dropping an older subscription first keeps a status event from being handled twice.
    m_statusSub.cancel();
    m_statusSub =
        VeldraVpnService::statusStream().listen([this](const TunnelStatus &s) { _onStatusEvent(s); }, this);
    co_await _refreshCountriesInBackground();
    if (!self) co_return;
    try {
        co_await _syncVpnUiWithRealState(QStringLiteral("wg_init_done"));
    } catch (...) {
    }
    if (!self) co_return;
    _syncStatsLoop();
}

QCoro::Task<void> VeldraDashboard::_bootstrapVpnState() {
    // Fills in the stored session early so the screen has a country and server to show. The values
    // are provisional: _syncVpnUiWithRealState() clears them if the tunnel turns out to be down.
    QPointer<VeldraDashboard> self(this);
    const auto saved = co_await VpnPrefs::loadSession();
    if (!self || !saved) co_return;
    _country = saved->country.toLower();
    _serverIp = saved->ip;
    _serverPort = saved->port;
    _sessionId = saved->sessionId;
    changed();
}

// --- tunnel status -----------------------------------------------------------

void VeldraDashboard::_onStatusEvent(TunnelStatus s) {
    // Kept before it is overwritten, because the asynchronous half can tell a drop only from the
    // pair connected, then disconnected.
    const TunnelStatus previous = _status;
    _status = s;
    changed();
    // Any status other than connected, in-between ones included, stops the loop and zeroes the
    // counters, so figures of an ended session do not linger.
    if (s == TunnelStatus::connected)
        _syncStatsLoop();
    else
        _stopStatsLoop(true);
    start(_onStatusEventAsync(previous, s));
}

QCoro::Task<void> VeldraDashboard::_onStatusEventAsync(TunnelStatus previous, TunnelStatus s) {
    // Remembers the country after a connect and reconnects after an unexpected drop, both only
    // with the auto-reconnect preference on. The flags and the country are copied before the first
    // await, as a disconnect may have finished and cleared them by the time the preference is
    // read.
    QPointer<VeldraDashboard> self(this);
    // Whether this screen caused the change is decided by the flags as they
    // were when the event arrived.
    const bool causedHere = _disconnectingNow || _changingConnection;
    const std::optional<QString> country = _country;
    const bool autoReconnect = co_await VeldraSettingsPrefs::getAutoReconnectLast();
    if (!self) co_return;
    if (s == TunnelStatus::connected && country && !country->isEmpty() && autoReconnect)
        co_await VeldraSettingsPrefs::setLastConnectedCountry(country->toLower());
    if (!self) co_return;
    // For example, connected to disconnected with both flags clear starts a reconnect, while the
    // same change during _disconnect() or a switch of country does not, since causedHere is true
    // then.
    if (autoReconnect && previous == TunnelStatus::connected && s == TunnelStatus::disconnected &&
        !causedHere) {
        AppLogService::w(kTag, QStringLiteral("Tunnel dropped; reconnecting to the last country"));
        co_await _tryAutoReconnectLastCountry(true);
    }
}

QCoro::Task<void> VeldraDashboard::_syncVpnUiWithRealState(QString source) {
    Q_UNUSED(source);
    QPointer<VeldraDashboard> self(this);
    // While a connect or disconnect is under way the tunnel's answer is only a passing state;
    // writing it here would wipe the country being connected.
    if (_changingConnection || _disconnectingNow || _connectingCountryCode) co_return;
    TunnelStatus status = TunnelStatus::unknown;
    try {
        // If the status cannot be read the screen keeps what it shows; an error is not taken as
        // proof that the tunnel is down.
        status = co_await VeldraVpnService::status();
    } catch (...) {
        co_return;
    }
    if (!self) co_return;
    const bool connected = co_await VeldraVpnService::isConnected();
    // A connect or disconnect that started meanwhile owns the state now.
    if (!self || _changingConnection || _disconnectingNow || _connectingCountryCode) co_return;

    // Either answer is enough to count as connected, so one source lagging behind does not clear a
    // live session from the screen.
    if (connected || status == TunnelStatus::connected) {
        // The tunnel can be up while this screen knows no country, for instance just after it was
        // created. The stored session is asked first and the last connected country second; if
        // both are empty the country stays unset.
        if (_country.value_or(QString()).isEmpty()) {
            const auto saved = co_await VpnPrefs::loadSession();
            if (!self) co_return;
            QString c = saved ? saved->country.toLower() : QString();
            if (c.isEmpty()) {
                const auto last = co_await VeldraSettingsPrefs::getLastConnectedCountry();
                if (!self) co_return;
                c = last.value_or(QString()).toLower();
            }
            if (!c.isEmpty()) _country = c;
        }
        // Address, port and session id are taken together from one stored session, so they cannot
        // come from different ones.
        if (!_serverIp || !_serverPort) {
            const auto saved = co_await VpnPrefs::loadSession();
            if (!self) co_return;
            if (saved) {
                _serverIp = saved->ip;
                _serverPort = saved->port;
                _sessionId = saved->sessionId;
            }
        }
        _status = TunnelStatus::connected;
        changed();
        _syncStatsLoop();
        start(_refreshPublicIp());
    } else {
        // The tunnel is down, so what identifies a session goes as a whole. This also removes what
        // _bootstrapVpnState() loaded from a session that no longer runs.
        _status = TunnelStatus::disconnected;
        _country.reset();
        _serverIp.reset();
        _serverPort.reset();
        _sessionId.reset();
        changed();
        _stopStatsLoop(true);
        start(_refreshPublicIp());
    }
}

QCoro::Task<void> VeldraDashboard::_refreshWgStatus() {
    // Copies the service's status into the screen without touching country or server. Errors are
    // swallowed and the old status stays, so a caller that must be sure has to ask the service
    // itself, as _onCountryTap() does.
    QPointer<VeldraDashboard> self(this);
    try {
        const TunnelStatus s = co_await VeldraVpnService::status();
        if (!self) co_return;
        _status = s;
        changed();
        _syncStatsLoop();
        if (_status != TunnelStatus::connected) _stopStatsLoop(true);
    } catch (...) {
    }
}

// --- connect -----------------------------------------------------------------

QString VeldraDashboard::_friendlyConnectError(const CountryItem &country, const QString &failureText) const {
    // Maps the raw failure text to a translated message by searching for fragments in lower case.
    // The first match wins, so the order of the tests is part of the result: "WireGuard config
    // timed out" gives the timeout message, although the later tests for "config" and "wireguard"
    // would match too.
    const QString t = failureText.toLower();
    auto any = [&t](std::initializer_list<const char *> words) {
        for (const char *w : words)
            if (t.contains(QLatin1String(w))) return true;
        return false;
    };
    const QList<QPair<QString, QString>> name{{QStringLiteral("country"), country.name}};
    // Linux: the tunnel helper does not serve this user (not in its group);
    // the message says how to get in rather than "grant the permission".
    if (any({"may not use the tunnel helper"}))
        return tr_(QStringLiteral("vpn_errors.tunnel_helper_forbidden"));
    if (any({"err_vpn_permission_denied", "vpn permission denied"}))
        return tr_(QStringLiteral("vpn_errors.vpn_permission_denied"));
    // A known block counts as the cause even if the text says something else; only the two
    // permission cases above take precedence.
    if (_internetBlocked ||
        any({"internet", "network is unreachable", "socketexception", "failed host lookup"}))
        return tr_(QStringLiteral("vpn_errors.connect_no_internet"));
    if (any({"timeout", "timed out", "tard"}))
        return trf_(QStringLiteral("vpn_errors.connect_timeout"), name);
    // Catches the exceptions _onCountryTap() throws for a missing answer and an empty
    // configuration: their Spanish texts contain "respuesta vac" and "conf". Changing those texts
    // changes which message the user sees.
    if (any({"respuesta vac", "backend", "conf", "config"}))
        return trf_(QStringLiteral("vpn_errors.connect_prepare_failed"), name);
    if (any({"wireguard", "connectionstatus"}))
        return trf_(QStringLiteral("vpn_errors.connect_wireguard_failed"), name);
    return trf_(QStringLiteral("vpn_errors.connect_generic"), name);
}

void VeldraDashboard::_cleanUpFailedConnect() {
    // Returns the screen to its disconnected state after a failed attempt. The lock flags are left
    // alone, because the caller still has to choose a message and releases them itself.
    _stopStatsLoop(true);
    _status = TunnelStatus::disconnected;
    _country.reset();
    _serverIp.reset();
    _serverPort.reset();
    _sessionId.reset();
    changed();
}

QCoro::Task<void> VeldraDashboard::_onCountryTap(CountryItem country, bool isAuto) {
    // Connects to one country, replacing a running tunnel if there is one. With isAuto set, the
    // upgrade dialog for an unavailable country and the no-internet toasts are left out, as no tap
    // asked for them; later failures are shown either way.
    QPointer<VeldraDashboard> self(this);
    if (_changingConnection || _disconnectingNow || _connectingCountryCode) co_return;
    if (!isAvailable(country)) {
        if (!isAuto) co_await showUpgrade(country.name);
        co_return;
    }
    // Taken before the first await, so a second tap, a sync or a reconnect that runs meanwhile
    // sees the lock and backs off.
    _changingConnection = true;
    _connectingCountryCode = country.code;
    _clearStatusError();
    changed();

    auto toastNoInternet = [this, isAuto] {
        if (!isAuto) showToast(tr_(QStringLiteral("veldra.dashboard.net.no_internet_toast")));
    };
    if (_internetBlocked) {
        toastNoInternet();
        _changingConnection = false;
        _connectingCountryCode.reset();
        changed();
        co_return;
    }
    const bool online = co_await _hasInternetNow();
    if (!self) co_return;
    if (!online) {
        _setInternetBlocked(true);
        toastNoInternet();
        _changingConnection = false;
        _connectingCountryCode.reset();
        changed();
        // The block set above may have been put off because a change was under way. Now that the
        // flags are clear it can be checked again and applied.
        co_await _resolveDeferredInternetBlockIfNeeded();
        co_return;
    }

    // C++ does not allow co_await inside a catch handler, so the handlers only note what went
    // wrong and the asynchronous clean-up happens after the try block.
    enum class Failure { none, upgrade, forbidden, other } failure = Failure::none;
    QString failureText;
    try {
        // The old tunnel goes down before the new configuration is requested, so if the request
        // fails the user ends up with no tunnel rather than the previous one. The status event
        // this causes does not trigger a reconnect, since _changingConnection is set.
        co_await VeldraVpnService::disconnectIfConnected();
        if (!self) co_return;
        const QStringList allowedApps = co_await VeldraSettingsPrefs::getAllowedApps();
        const auto answer = co_await VeldraService::fetchConf(country.code);
        if (!self) co_return;
        if (!answer) throw AppException(QStringLiteral("Respuesta vacía del backend"));
        const QString conf = answer->value(QStringLiteral("conf")).toString();
        const QVariant idValue = answer->value(QStringLiteral("veldra_zorvik_id"));
        std::optional<qint64> id;
        // A missing or null id is allowed and leaves id empty. Otherwise it must be a whole number
        // that is not sent as text: 42 passes, 42.5 fails because the cast gives 42, and the
        // string "42" is refused although it would convert.
        if (idValue.isValid() && !idValue.isNull()) {
            bool ok = false;
            const double d = idValue.toDouble(&ok);
            if (!ok || idValue.typeId() == QMetaType::QString ||
                d != static_cast<double>(static_cast<qint64>(d)))
                throw AppException(QStringLiteral("Invalid veldra_zorvik_id"));
            id = static_cast<qint64>(d);
        }
        if (conf.trimmed().isEmpty()) throw AppException(QStringLiteral("No se pudo descargar el .conf"));

        // Without a readable endpoint the connect still goes ahead; the screen merely has no
        // server address and port to show.
        const auto endpoint = VeldraVpnService::parseEndpoint(conf);
        _serverIp = endpoint ? std::optional<QString>(endpoint->ip) : std::nullopt;
        _serverPort = endpoint ? std::optional<int>(endpoint->port) : std::nullopt;
        _sessionId = id;
        _country = country.code.toLower();
        changed();
        // Must come after _sessionId and _country are set, since it copies both as the session the
        // next baseline belongs to.
        _markNewSessionBaselineRequired();

        co_await VeldraVpnService::connectSelective(allowedApps, conf, country.code, id);
        if (!self) co_return;
        co_await _refreshWgStatus();
        if (!self) co_return;
        // Not awaited: the lookup first sleeps for the settle time, and the rest of the connect
        // need not wait for it.
        start(_refreshPublicIp(Durations::get().publicIpSettle));
        // Asked again because _refreshWgStatus() hides errors. Here an exception or any status but
        // connected has to lead into the failure path.
        const TunnelStatus now = co_await VeldraVpnService::status();
        if (!self) co_return;
        if (now != TunnelStatus::connected)
            throw AppException(QStringLiteral("WireGuard no quedó conectado"));
        _clearStatusError();
        // Awaited values are named first: g++ 12 miscompiles co_await inside a condition.
        const bool remember = co_await VeldraSettingsPrefs::getAutoReconnectLast();
        if (remember) co_await VeldraSettingsPrefs::setLastConnectedCountry(country.code);
        if (!self) co_return;
        _syncStatsLoop();
        AppLogService::i(kTag, QStringLiteral("Connected to ") + country.code);
    } catch (const UpgradeRequiredException &) {
        // The two specific handlers stand before the std::exception one, as the first handler that
        // fits is taken and the general one would otherwise swallow them.
        failure = Failure::upgrade;
    } catch (const ConfForbiddenException &e) {
        failure = Failure::forbidden;
        failureText = e.message();
    } catch (const std::exception &e) {
        failure = Failure::other;
        failureText = errorText(e);
    } catch (...) {
        failure = Failure::other;
        failureText = QStringLiteral("unknown error");
    }
    if (!self) co_return;

    if (failure != Failure::none) {
        AppLogService::e(kTag, QStringLiteral("Connect to ") + country.code + QStringLiteral(" failed"),
                         failure == Failure::upgrade ? QStringLiteral("upgrade_required") : failureText);
        // The failure may have come after the tunnel was already set up, so it is taken down
        // again. An error in doing so is ignored to keep the first failure as the one reported.
        try {
            co_await VeldraVpnService::disconnectIfConnected();
        } catch (...) {
        }
        if (!self) co_return;
        _cleanUpFailedConnect();
        if (failure == Failure::upgrade) {
            // Released before the dialog is awaited; otherwise the screen would stay in its
            // connecting state for as long as the dialog is open.
            _changingConnection = false;
            _connectingCountryCode.reset();
            changed();
            co_await showUpgrade(country.name);
            if (!self) co_return;
        } else if (failure == Failure::forbidden) {
            _changingConnection = false;
            _connectingCountryCode.reset();
            // The text of this exception is shown as it came, without a retry button, unlike the
            // general case below.
            _showStatusError(failureText);
        } else {
            // The retry runs with isAuto false, even if the failed attempt was automatic, because
            // this time the user pressed a button.
            _showStatusError(_friendlyConnectError(country, failureText), tr_(QStringLiteral("common.retry")),
                             [this, country] {
                                 // Clearing the message box destroys this very
                                 // action: work from copies.
                                 VeldraDashboard *screen = this;
                                 const CountryItem again = country;
                                 screen->_clearStatusError();
                                 screen->start(screen->_onCountryTap(again, false));
                             });
        }
    }
    // Success and ordinary failures meet here to release the lock. Only afterwards can an internet
    // block that was put off during the change be resolved.
    _changingConnection = false;
    _connectingCountryCode.reset();
    changed();
    co_await _resolveDeferredInternetBlockIfNeeded();
}

QCoro::Task<void> VeldraDashboard::_connectRandom() {
    // Picks an available country at random and hands it to _onCountryTap() as an automatic
    // attempt. The internet is checked here as well because that call stays silent about a missing
    // connection.
    QPointer<VeldraDashboard> self(this);
    if (_changingConnection || _disconnectingNow) co_return;
    auto toast = [this] { showToast(tr_(QStringLiteral("veldra.dashboard.net.no_internet_toast"))); };
    if (_internetBlocked) {
        toast();
        co_return;
    }
    const bool online = co_await _hasInternetNow();
    if (!self) co_return;
    if (!online) {
        _setInternetBlocked(true);
        toast();
        co_return;
    }
    QList<CountryItem> candidates;
    for (const CountryItem &c : _countries)
        if (isAvailable(c)) candidates.append(c);
    // Also protects the draw below, which needs at least one entry.
    if (candidates.isEmpty()) {
        _showStatusError(tr_(QStringLiteral("veldra.dashboard.countries.empty")));
        co_return;
    }
    // The current country is avoided when there is a choice: with DE and FR available and "de"
    // current, FR is taken; with DE alone, DE is kept.
    const QString current = _country.value_or(QString()).toLower();
    QList<CountryItem> others;
    for (const CountryItem &c : candidates)
        if (c.code.toLower() != current) others.append(c);
    if (!others.isEmpty()) candidates = others;
    // bounded(n) returns 0 to n - 1, so the result is a valid index into the list.
    const CountryItem pick = candidates.at(QRandomGenerator::global()->bounded(int(candidates.size())));
    if (!_connectingCountryCode) co_await _onCountryTap(pick, true);
}

QCoro::Task<void> VeldraDashboard::_disconnect() {
    // Ends the tunnel at the user's wish and clears the session from the screen, even if the
    // service reports an error.
    QPointer<VeldraDashboard> self(this);
    if (_disconnectingNow) co_return;
    // Set before the service is called, so the disconnected event it causes is recognised as
    // intended and does not start a reconnect.
    _disconnectingNow = true;
    _clearStatusError();
    _changingConnection = true;
    _connectingCountryCode.reset();
    changed();

    try {
        co_await VeldraVpnService::disconnect();
    } catch (...) {
        // The screen then shows whatever the tunnel reports.
    }
    if (!self) co_return;
    _stopStatsLoop(true);
    co_await _refreshWgStatus();
    if (!self) co_return;
    start(_refreshPublicIp(Durations::get().publicIpSettle));
    // Cleared after the status was read again, so the session details disappear whatever that
    // status is.
    _serverIp.reset();
    _serverPort.reset();
    _country.reset();
    _sessionId.reset();
    _changingConnection = false;
    _connectingCountryCode.reset();
    changed();
    if (!_internetBlocked) {
        co_await _refreshCountriesInBackground();
        if (!self) co_return;
    }
    _syncStatsLoop();

    _disconnectingNow = false;
    _changingConnection = false;
    _connectingCountryCode.reset();
    changed();
    co_await _resolveDeferredInternetBlockIfNeeded();
}

QCoro::Task<void> VeldraDashboard::_tryAutoReconnectLastCountry(bool fromDrop) {
    // Connects to the remembered country if the preference is on, the tunnel is down and nothing
    // else is in progress. fromDrop only adds the banner; the start-up call stays quiet.
    QPointer<VeldraDashboard> self(this);
    // Tested at the start and again after the awaits, because the user may have tapped a country
    // while the preferences were being read.
    auto busy = [this] {
        return _changingConnection || _disconnectingNow || _connectingCountryCode || _autoReconnecting ||
               _internetBlocked;
    };
    if (busy()) co_return;
    const bool enabled = co_await VeldraSettingsPrefs::getAutoReconnectLast();
    if (!self || !enabled) co_return;
    const bool alreadyUp = co_await VeldraVpnService::isConnected();
    if (!self || alreadyUp) co_return;
    const auto last = co_await VeldraSettingsPrefs::getLastConnectedCountry();
    if (!self || !last || busy()) co_return;
    std::optional<CountryItem> match;
    for (const CountryItem &c : _countries) {
        // Compared in lower case since the code is stored in two forms: _onStatusEventAsync()
        // saves it lower-cased, _onCountryTap() as the list spells it.
        if (c.code.toLower() == last->toLower()) {
            match = c;
            break;
        }
    }
    if (!match) co_return;

    // Makes a second reconnect back off during the internet check below, when _onCountryTap() has
    // not yet taken its own lock.
    _autoReconnecting = true;
    const QString banner = tr_(QStringLiteral("veldra.dashboard.auto_reconnect.banner"));
    if (fromDrop) _showStatusError(banner);
    changed();
    try {
        const bool online = co_await _hasInternetNow();
        if (self && online) co_await _onCountryTap(*match, true);
    } catch (...) {
    }
    if (!self) co_return;
    _autoReconnecting = false;
    // Only the banner itself is removed. If the attempt failed, _statusError now holds that error,
    // which the user still has to see.
    if (_statusError == banner) _clearStatusError();
    changed();
}

// --- countries and public address ---------------------------------------------

QCoro::Task<void> VeldraDashboard::_refreshCountriesInBackground() {
    QPointer<VeldraDashboard> self(this);
    // A call made while a load is running returns at once and does not wait for it, so a caller
    // cannot assume a fresh list afterwards. The same goes for a VPN transition or a blocked
    // internet.
    if (_countriesLoading || _isTransitioningVpn() || _internetBlocked) co_return;
    _countriesLoading = true;
    changed();
    const VeldraCountries answer = co_await VeldraService::fetchCountries();
    if (!self) co_return;
    // The list and its restriction flag come from the same answer and are replaced together, with
    // no wait in between.
    _countries = answer.countries;
    _restrictedToFree = answer.restrictedToFree;
    _countriesLoading = false;
    changed();
}

QCoro::Task<void> VeldraDashboard::_refreshPublicIp(std::chrono::milliseconds settle) {
    QPointer<VeldraDashboard> self(this);
    // Set before the settle wait, so the loading state covers the pause too and the refresh button
    // does not start another lookup.
    _publicIpLoading = true;
    changed();
    if (settle.count() > 0) {
        co_await sleepFor(settle);
        if (!self) co_return;
    }
    const auto ip = co_await VeldraService::fetchPublicIp();
    if (!self) co_return;
    // Without an answer the previous address stays on the screen, while the loading state still
    // ends.
    if (ip) _publicIp = ip;
    _publicIpLoading = false;
    changed();
}

// --- statistics ----------------------------------------------------------------

void VeldraDashboard::_syncStatsLoop() {
    // Brings the timer into line with the present state and may be called at any time: a running
    // loop is not restarted, so its rhythm holds, and a loop that should not run is stopped with
    // its figures kept.
    if (!_internetBlocked && _shouldRunLiveStats()) {
        if (!m_statsTimer.isActive()) _startStatsLoop();
    } else if (m_statsTimer.isActive()) {
        _stopStatsLoop(false);
    }
}

void VeldraDashboard::_startStatsLoop() {
    m_statsTimer.stop();
    if (!_internetBlocked && _shouldRunLiveStats()) {
        // The first reading is taken at once instead of one tick later. Latency is measured only
        // in _statsTick(), so it appears after the first tick.
        start(syncAbsAndBaselineIfNeeded());
        m_statsTimer.start(Durations::get().statsTick);
    } else {
        _stopStatsLoop(false);
    }
}

void VeldraDashboard::_stopStatsLoop(bool reset) {
    // With reset false the loop only pauses and can carry on with the same baseline. With reset
    // true the session's figures are forgotten, and the next reading becomes the new baseline.
    m_statsTimer.stop();
    if (!reset) return;
    _latencyMs.reset();
    _rxAbs = _txAbs = _rxBase = _txBase = 0;
    _baselineSet = false;
    _baselineSessionId.reset();
    _baselineCountry.reset();
    changed();
}

QCoro::Task<void> VeldraDashboard::_statsTick() {
    QPointer<VeldraDashboard> self(this);
    // Evaluated anew after each await: the loop may have been stopped meanwhile, and a late
    // latency would then reappear on a screen that had just been reset.
    auto running = [this] { return !_internetBlocked && _shouldRunLiveStats(); };
    if (!running()) co_return;
    co_await syncAbsAndBaselineIfNeeded();
    if (!self || !running()) co_return;
    const std::optional<int> latency = co_await VeldraVpnService::measureTcpLatencyMs();
    if (!self || !running()) co_return;
    _latencyMs = latency;
    changed();
}

QCoro::Task<void> VeldraDashboard::syncAbsAndBaselineIfNeeded() {
    // Reads the tunnel's byte counters and, when needed, takes the reading as the new zero point.
    // If the first reading is 1000 bytes, both _rxAbs and _rxBase become 1000, a difference of 0;
    // a later reading of 1500 leaves the base alone and the difference is 500.
    QPointer<VeldraDashboard> self(this);
    const TunnelStats stats = co_await VeldraVpnService::getTunnelStats();
    // A reading that arrives after the loop was stopped is dropped, or it would overwrite the
    // counters just set to zero.
    if (!self || _internetBlocked || !_shouldRunLiveStats()) co_return;
    // Must be worked out before the old values are replaced. Counters that shrink, say from 5000
    // to 300, mean counting began again, so the base moves to 300 and the difference cannot turn
    // negative.
    const bool wentBack = stats.rxBytes < _rxAbs || stats.txBytes < _txAbs;
    _rxAbs = stats.rxBytes;
    _txAbs = stats.txBytes;
    changed();
    if (_baselineSet && _sameBaselineSession() && !wentBack) co_return;
    _rxBase = stats.rxBytes;
    _txBase = stats.txBytes;
    _baselineSet = true;
    _baselineSessionId = _sessionId;
    _baselineCountry = _country;
}

// The session ids decide only when both are known and differ: 7 against 9 is another session.
// Otherwise the country decides, so "DE" and "de" match, while an unknown country never does and
// leads to a new baseline at each reading.
bool VeldraDashboard::_sameBaselineSession() const {
    if (!_baselineSet) return false;
    if (_baselineSessionId && _sessionId && *_baselineSessionId != *_sessionId) return false;
    const QString base = _baselineCountry.value_or(QString()).toLower();
    return !base.isEmpty() && base == _country.value_or(QString()).toLower();
}

// Clears only the mark and leaves the byte values alone; the next reading in
// syncAbsAndBaselineIfNeeded() then sets the new base.
void VeldraDashboard::_markNewSessionBaselineRequired() {
    _baselineSet = false;
    _baselineSessionId = _sessionId;
    _baselineCountry = _country;
}

// --- internet watch ------------------------------------------------------------

QCoro::Task<bool> VeldraDashboard::_hasInternetNow() {
    return hasInternetConnection();
}

void VeldraDashboard::_setInternetBlocked(bool blocked) {
    // A check that fails while the tunnel is switching may only reflect the switch, so the block
    // is noted and decided later by _resolveDeferredInternetBlockIfNeeded(). Unblocking is applied
    // at once.
    if (blocked && _isTransitioningVpn()) {
        _deferredInternetBlock = true;
        return;
    }
    if (blocked == _internetBlocked) return;
    _internetBlocked = blocked;
    _internetBlockedMessage =
        blocked ? std::optional<QString>(tr_(QStringLiteral("common.text_without_internet"))) : std::nullopt;
    changed();
    // The loop depends on _internetBlocked: blocking pauses it with its figures kept, and
    // unblocking lets it resume.
    _syncStatsLoop();
}

QCoro::Task<void> VeldraDashboard::_resolveDeferredInternetBlockIfNeeded() {
    QPointer<VeldraDashboard> self(this);
    // Does nothing while a transition still runs; the mark then stays for the next call. Callers
    // therefore use it after clearing their own flags.
    if (!_deferredInternetBlock || _isTransitioningVpn()) co_return;
    _deferredInternetBlock = false;
    // The old verdict is not applied blindly: the internet is checked again, so a loss that lasted
    // only as long as the switch leaves no block behind. If the check throws, the present state
    // stays.
    try {
        const bool online = co_await _hasInternetNow();
        if (self) _setInternetBlocked(!online);
    } catch (...) {
    }
}

void VeldraDashboard::_onVpnTransitionChanged() {
    changed();
    // The flag reports both the start and the end of a transition; only at the end is there
    // something to resolve.
    if (!VpnTransition::active.value()) start(_resolveDeferredInternetBlockIfNeeded());
}

QCoro::Task<void> VeldraDashboard::_guardInternetAtStart() {
    QPointer<VeldraDashboard> self(this);
    // A retry by the user runs its own check and sets the result, so a second check beside it is
    // left out.
    if (_retryingInternet) co_return;
    const bool online = co_await _hasInternetNow();
    if (self) _setInternetBlocked(!online);
}

void VeldraDashboard::_startInternetPoll() {
    if (!m_closed) m_internetPoll.start(Durations::get().internetPoll);
}

QCoro::Task<void> VeldraDashboard::_onInternetPoll() {
    QPointer<VeldraDashboard> self(this);
    // During a retry only the check is skipped. The timer is still armed below, or polling would
    // end for good.
    if (!_retryingInternet) {
        const bool online = co_await _hasInternetNow();
        if (!self) co_return;
        _setInternetBlocked(!online);
    }
    _startInternetPoll();
}

QCoro::Task<void> VeldraDashboard::_onConnectivityChanged(QList<NetworkKind> kinds) {
    QPointer<VeldraDashboard> self(this);
    bool online = false;
    // With no usable network the answer is known to be no, and the check is spared. A network
    // being present proves nothing yet, so it is tested.
    if (!isNoUsableNetwork(kinds)) online = co_await _hasInternetNow();
    if (self) _setInternetBlocked(!online);
}

QCoro::Task<void> VeldraDashboard::_retryInternet() {
    QPointer<VeldraDashboard> self(this);
    if (_retryingInternet) co_return;
    // Guards against a second press and keeps the poll from writing its own result while this
    // check is running.
    _retryingInternet = true;
    changed();
    const bool online = co_await _hasInternetNow();
    if (!self) co_return;
    if (online) {
        _setInternetBlocked(false);
        start(_refreshPublicIp());
    } else {
        _setInternetBlocked(true);
    }
    _retryingInternet = false;
    changed();
}

// --- sections, life cycle, log-out ----------------------------------------------

void VeldraDashboard::_onSelect(VeldraSection section) {
    // This entry has no page here; returning early leaves the current section selected.
    if (section == VeldraSection::diagnosticLogs) return;
    const VeldraSection previous = _section;
    const bool isChanged = section != _section;
    if (m_scroll) m_scroll->verticalScrollBar()->setValue(0);
    _section = section;
    if (isChanged) {
        // The loading state is held for a fixed time by m_sectionTimer. Choosing the section
        // already shown only scrolls to the top.
        _sectionLoading = true;
        _userDataLoading = section == VeldraSection::userData;
        m_sectionTimer.start(Durations::get().sectionLoader);
    }
    changed();
    // Scrolled again on a later pass of the event loop, because render() swaps the page only after
    // this function has returned.
    QTimer::singleShot(0, this, [this] {
        if (m_scroll) m_scroll->verticalScrollBar()->setValue(0);
    });
    _syncStatsLoop();
    // Coming back to the home section loads the countries again; tapping home while already there
    // does not.
    if (section == VeldraSection::home && previous != VeldraSection::home)
        start(_refreshCountriesInBackground());
}

void VeldraDashboard::onUserDataLoaded() {
    _userDataLoading = false;
    changed();
}

void VeldraDashboard::onLifecycleChanged(bool resumed) {
    _appResumed = resumed;
    changed();
    if (!resumed) {
        _syncStatsLoop(); // stops the statistics, keeping their values
        return;
    }
    // After a pause the stored state may be out of date, so it is rebuilt in order: internet
    // first, then the tunnel, then the statistics, and the country list last, since that needs the
    // results of the first two.
    start([](QPointer<VeldraDashboard> d) -> QCoro::Task<void> {
        co_await d->_guardInternetAtStart();
        if (!d) co_return;
        co_await d->_syncVpnUiWithRealState(QStringLiteral("resume"));
        if (!d) co_return;
        d->_syncStatsLoop();
        if (d->_section == VeldraSection::home && !d->_isTransitioningVpn() && !d->_internetBlocked)
            co_await d->_refreshCountriesInBackground();
    }(QPointer<VeldraDashboard>(this)));
}

QCoro::Task<void> VeldraDashboard::_logout() {
    // Takes the tunnel down, clears the stored session and logs out. A tunnel error does not stop
    // the log-out, whereas an error in the later steps keeps the user on this screen.
    QPointer<VeldraDashboard> self(this);
    if (_loggingOut) co_return;
    _loggingOut = true;
    changed();
    try {
        co_await VeldraVpnService::disconnect();
    } catch (...) {
    }
    if (!self) co_return;
    _stopStatsLoop(true);
    // Held until _loggingOut is cleared, so that the log-out button works again after a failure.
    std::exception_ptr failure;
    try {
        co_await VpnPrefs::clearSession();
        co_await AuthService::logout();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    _loggingOut = false;
    changed();
    // Goes to the handler in start(), which logs it, and skips the move to the login page below.
    if (failure) std::rethrow_exception(failure);
    if (hooks().goToLogin)
        hooks().goToLogin();
    else
        ScreenStack::root()->replaceAll(new LoginPage);
}

void VeldraDashboard::showToast(const QString &text) {
    if (hooks().toast)
        hooks().toast(text);
    else
        Toast::show(this, text);
}

QCoro::Task<void> VeldraDashboard::showUpgrade(QString countryName) {
    if (hooks().upgradeDialog)
        co_await hooks().upgradeDialog(countryName);
    else
        co_await showUpgradePlanDialog(this, countryName);
}

void VeldraDashboard::showTopMenu() {
    if (hooks().openTopMenu)
        hooks().openTopMenu(m_topBar->menuButton());
    else
        start(openTopMenu(this));
}

QWidget *VeldraDashboard::makeUserDataSection() {
    // The callback holds a QPointer because the section may finish loading after this screen has
    // been destroyed.
    auto *section = new UserDataSection(
        QStringLiteral("Veldra"),
        [self = QPointer<VeldraDashboard>(this)] {
            if (self) self->onUserDataLoaded();
        },
        true, m_scroll->widget());
    // The same frame as the home and settings sections.
    section->setContentsMargins(20, 20, 20, 20);
    return section;
}

// Message, button label and action are replaced as one. A call with only a message therefore also
// removes a retry button left by an earlier error.
void VeldraDashboard::_showStatusError(const QString &message, std::optional<QString> actionLabel,
                                       std::function<void()> onAction) {
    _statusError = message;
    _statusActionLabel = std::move(actionLabel);
    _statusAction = std::move(onAction);
    changed();
}

void VeldraDashboard::_clearStatusError() {
    _statusError.reset();
    _statusActionLabel.reset();
    _statusAction = nullptr;
    changed();
}

// --- the frame -------------------------------------------------------------------

void VeldraDashboard::buildUi() {
    // The order of insertion is the contract with render(): page 0 is the loader and page 1 the
    // frame.
    m_pages = new QStackedLayout(this);
    m_pages->setContentsMargins(0, 0, 0, 0);
    m_pages->addWidget(new BrandedLoader(true, this)); // until the television check answers

    m_frame = new QWidget(this);
    m_frame->setObjectName(QStringLiteral("veldraFrame"));
    m_frame->setAttribute(Qt::WA_StyledBackground);
    m_frame->setStyleSheet(
        QStringLiteral("#veldraFrame { background: %1; }").arg(Theme::css(Theme::pageGrey)));
    auto *col = new QVBoxLayout(m_frame);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    m_topBar = new VeldraTopBar(m_frame);
    col->addWidget(m_topBar);
    auto *row = new QHBoxLayout();
    row->setSpacing(0);
    m_sidebar = new VeldraSidebar(m_frame);
    row->addWidget(m_sidebar);
    m_scroll = new QScrollArea(m_frame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget(m_scroll);
    content->setObjectName(QStringLiteral("veldraContent"));
    content->setStyleSheet(
        QStringLiteral("#veldraContent { background: %1; }").arg(Theme::css(Theme::pageGrey)));
    m_sections = new QStackedLayout(content);
    m_home = new VeldraHomeSection(content);
    m_sections->addWidget(m_home);
    m_scroll->setWidget(content);
    row->addWidget(m_scroll, 1);
    col->addLayout(row, 1);
    m_pages->addWidget(m_frame);
    // Not part of a layout but a later child of the frame, so it is stacked above the bars and the
    // scroll area.
    m_covers = new VeldraCovers(m_frame);

    // Controls → operations.
    connect(m_topBar, &VeldraTopBar::logoutPressed, this, [this] { start(_logout()); });
    connect(m_topBar, &VeldraTopBar::menuPressed, this, [this] { showTopMenu(); });
    connect(m_sidebar, &VeldraSidebar::selected, this, [this](VeldraSection s) { _onSelect(s); });
    auto *status = m_home->statusCard();
    connect(status, &VeldraStatusCard::mainPressed, this, [this] {
        if (_changingConnection || _disconnectingNow) return;
        // One button for both directions; the lock test before it drops presses while a change is
        // under way.
        start(_isConnected() ? _disconnect() : _connectRandom());
    });
    connect(status, &VeldraStatusCard::refreshPressed, this, [this] {
        if (!_publicIpLoading) start(_refreshPublicIp());
    });
    auto *message = m_home->messageBox();
    connect(message, &VeldraMessageBox::closePressed, this, [this] { _clearStatusError(); });
    connect(message, &VeldraMessageBox::actionPressed, this, [this] {
        // The action is copied first, because running it may clear _statusAction, and the copy
        // keeps the function alive until it returns.
        if (auto action = _statusAction) action();
    });
    auto *countries = m_home->countriesCard();
    connect(countries, &VeldraCountriesCard::reloadPressed, this,
            [this] { start(_refreshCountriesInBackground()); });
    connect(countries, &VeldraCountriesCard::countryTapped, this, [this](const CountryItem &c) {
        if (_connectingCountryCode && _connectingCountryCode->toLower() == c.code.toLower())
            return;                                           // the row being connected
        if (_changingConnection || _disconnectingNow) return; // the other rows are disabled meanwhile
        if (!isAvailable(c)) {
            start(showUpgrade(c.name));
            return;
        }
        start(_onCountryTap(c));
    });
    connect(m_covers, &VeldraCovers::retryPressed, this, [this] { start(_retryInternet()); });
    connect(m_covers, &VeldraCovers::disconnectPressed, this, [this] { start(_disconnect()); });
    render();
}

QWidget *VeldraDashboard::contentWidget() const {
    return m_scroll ? m_scroll->widget() : nullptr;
}

// Makes a section on first use. It has to run before render() picks the page, since m_userData and
// m_settings are null until then.
void VeldraDashboard::ensureSection(VeldraSection section) {
    if (section == VeldraSection::userData && !m_userData) {
        m_userData = makeUserDataSection();
        m_sections->addWidget(m_userData);
    } else if (section == VeldraSection::settings && !m_settings) {
        m_settings = new VeldraSettingsSection(m_scroll->widget());
        m_sections->addWidget(m_settings);
    }
}

// Redraws from the members alone, so it can run at any time after buildUi(). Code that changes
// state should call changed() instead of this, to keep redraws merged.
void VeldraDashboard::render() {
    if (m_closed) return;
    m_pages->setCurrentIndex(_isTv.has_value() ? 1 : 0);
    m_topBar->render(*this);
    m_sidebar->render(*this);
    // Sections other than home are made when first shown and kept, so their
    // state survives switching back and forth.
    ensureSection(_section);
    // Home is also the fallback for a section without a page of its own.
    QWidget *shown = m_home;
    if (_section == VeldraSection::userData)
        shown = m_userData;
    else if (_section == VeldraSection::settings)
        shown = m_settings;
    m_sections->setCurrentWidget(shown);
    m_home->render(*this);
    m_covers->render(*this);
    // With the internet blocked the frame ignores the pointer, overlay or not.
    m_topBar->setAttribute(Qt::WA_TransparentForMouseEvents, _internetBlocked);
    m_sidebar->setAttribute(Qt::WA_TransparentForMouseEvents, _internetBlocked);
    m_scroll->setAttribute(Qt::WA_TransparentForMouseEvents, _internetBlocked);
    // Sent last, so listeners find the child widgets already up to date.
    emit stateChanged();
}

void VeldraDashboard::changeEvent(QEvent *e) {
    // Texts are fetched through the translator while drawing, so a new language needs a fresh
    // render.
    if (e->type() == QEvent::LanguageChange) changed();
    QWidget::changeEvent(e);
}

/*
 * Keeps one status WebSocket open while the session is valid, and uses its messages to trigger
 * loading of the countries. Every connection attempt checks the session, reads the token and
 * replaces the previous socket; an error or a close arms a timer that starts the next attempt. The
 * three connection flags must be kept in step, since they are what prevents parallel attempts. The
 * owner may destroy the object while a coroutine is suspended, so each one tests a QPointer before
 * touching members again.
 */
#include "zorvik/zorvik_status_socket.h"

#include "account/auth_service.h"
#include "core/async.h"
#include "core/durations.h"
#include "core/errors.h"
#include "support/app_log_service.h"

#include <QPointer>
#include <QWebSocket>

namespace {
const QString kZorvikSocketTag = QStringLiteral("Zorvik");
}

ZorvikStatusSocket::ZorvikStatusSocket(QObject *parent) : QObject(parent) {
    // Each failure buys one new attempt; a repeating timer would keep firing after the socket is
    // back.
    m_reconnectTimer.setSingleShot(true);
    connect(&m_reconnectTimer, &QTimer::timeout, this, [this] {
        // Must be cleared before the launch, because _connectWebSocket returns at once while a
        // reconnect is pending.
        m_reconnectPending = false;
        launch(_connectWebSocket());
    });
}

ZorvikStatusSocket::~ZorvikStatusSocket() {
    dropSocket();
}

void ZorvikStatusSocket::start() {
    // Both coroutines run side by side, so the socket does not wait for the status answer and is
    // tried even when that request fails.
    launch(_loadInitialStatus());
    launch(_connectWebSocket());
}

void ZorvikStatusSocket::dropSocket() {
    if (!m_socket) return;
    // The member is emptied first, so the socket no longer counts as the current one while it is
    // being closed.
    QWebSocket *s = std::exchange(m_socket, nullptr);
    s->disconnect(this); // its close must not schedule anything
    s->close();
    s->deleteLater();
}

QCoro::Task<void> ZorvikStatusSocket::_loadInitialStatus() {
    QPointer<ZorvikStatusSocket> self(this);
    try {
        const auto status = co_await ZorvikService::fetchStatus();
        if (!self) co_return;
        if (status) co_await _loadCountriesFromBackend();
    } catch (...) {
        AppLogService::e(kZorvikSocketTag, QStringLiteral("Status fetch failed"), std::current_exception());
    }
}

QCoro::Task<void> ZorvikStatusSocket::_loadCountriesFromBackend() {
    // The initial load and a status message can both ask for the countries; whichever comes second
    // leaves here.
    if (m_loadingCountries) co_return;
    QPointer<ZorvikStatusSocket> self(this);
    m_loadingCountries = true;
    try {
        auto list = co_await ZorvikService::fetchCountries();
        // A failed request arrives as an empty list, and an empty list lets a later status message
        // try again.
        if (self) m_countries = std::move(list);
    } catch (...) {
        AppLogService::w(kZorvikSocketTag,
                         QStringLiteral("Countries fetch failed — ") + errorText(std::current_exception()));
    }
    if (!self) co_return;
    // Reached after success and after an exception, so a failed load cannot block later ones.
    m_loadingCountries = false;
    emit changed();
}

QCoro::Task<void> ZorvikStatusSocket::_connectWebSocket() {
    if (m_socketConnected || m_reconnectPending || m_connecting) co_return;
    QPointer<ZorvikStatusSocket> self(this);
    // Set before the first suspension, so a second call during the session check or the token read
    // returns at the guard above.
    m_connecting = true;
    const bool sessionOk = co_await ZorvikService::checkSession();
    if (!self) co_return;
    if (!sessionOk) {
        m_connecting = false;
        co_return; // idle for good
    }
    const auto token = co_await AuthService::getToken();
    if (!self) co_return;
    m_connecting = false;
    if (!token || token->isEmpty()) co_return;

    dropSocket();
    try {
        auto *socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
        m_socket = socket;
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this](const QString &m) { onSocketMessage(m); });
        connect(socket, &QWebSocket::binaryMessageReceived, this, [](const QByteArray &) {
            AppLogService::w(kZorvikSocketTag,
                             QStringLiteral("WebSocket message parse error — message is not text"));
        });
        // qOverload is needed because QWebSocket has both a signal and a getter named error. The
        // lambda keeps its own socket pointer so the handler can compare it with the current one.
        connect(
            socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            [this, socket](QAbstractSocket::SocketError) { onSocketFailed(socket, socket->errorString()); });
        connect(socket, &QWebSocket::disconnected, this, [this, socket] { onSocketClosed(socket); });
        socket->open(ZorvikService::statusSocketUrl(*token));
        ++m_socketsOpened;
        m_socketConnected = true; // started; the server has not answered yet
        m_reconnectPending = false;
    } catch (...) {
        AppLogService::e(kZorvikSocketTag, QStringLiteral("WebSocket connect failed"),
                         std::current_exception());
        m_socketConnected = false;
        _scheduleReconnect();
    }
    emit changed();
}

void ZorvikStatusSocket::onSocketMessage(const QString &text) {
    const auto decoded = json::tryParse(text.toUtf8());
    if (!decoded) {
        AppLogService::w(kZorvikSocketTag,
                         QStringLiteral("WebSocket message parse error — FormatException: not valid JSON"));
        return;
    }
    if (!decoded->isObject()) return; // other JSON values are ignored
    const QJsonObject obj = decoded->toObject();
    if (obj.value(QLatin1String("type")) != QJsonValue(QStringLiteral("status"))) return;
    const QJsonValue payload = obj.value(QLatin1String("payload"));
    // The payload may be absent, null or an object. Its content is not used: a valid message only
    // serves as the trigger below.
    if (!payload.isUndefined() && !payload.isNull() && !payload.isObject()) {
        AppLogService::w(kZorvikSocketTag,
                         QStringLiteral("WebSocket message parse error — payload is not an object"));
        return;
    }
    if (m_countries.isEmpty() && !m_loadingCountries) launch(_loadCountriesFromBackend());
}

void ZorvikStatusSocket::onSocketFailed(QWebSocket *socket, const QString &error) {
    AppLogService::e(kZorvikSocketTag, QStringLiteral("WebSocket error"), error);
    // The error is logged for any socket, but only the current one may change the state or cause a
    // reconnect.
    if (socket != m_socket) return;
    m_socketConnected = false;
    _scheduleReconnect();
    emit changed();
}

void ZorvikStatusSocket::onSocketClosed(QWebSocket *socket) {
    if (socket != m_socket) return;
    m_socketConnected = false;
    _scheduleReconnect();
    emit changed();
}

void ZorvikStatusSocket::_scheduleReconnect() {
    // One failure can report both an error and a close. The second report stops here, so the timer
    // is neither armed twice nor restarted.
    if (m_reconnectPending) return;
    m_reconnectPending = true;
    m_reconnectTimer.start(Durations::get().zorvikReconnect);
}

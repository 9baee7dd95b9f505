#include "pages/zorvik_dashboard.h"

#include "account/auth_service.h"
#include "account/sign_out.h"
#include "core/async.h"
#include "core/durations.h"
#include "core/errors.h"
#include "core/preferences_store.h"
#include "dashboard/top_menu.h"
#include "navigation/navigator.h"
#include "platform/platform.h"
#include "support/app_log_service.h"
#include "utils/button_style.h"
#include "utils/i18n_bind.h"
#include "utils/theme.h"
#include "widgets/busy_button.h"
#include "widgets/icons.h"
#include "widgets/pictures.h"

#include <QHBoxLayout>
#include <QJsonDocument>
#include <QLabel>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWebSocket>

namespace {
const QString kZorvikTag = QStringLiteral("Zorvik");
}

ZorvikDashboard::ZorvikDashboard(QWidget *parent)
    : QWidget(parent), m_reconnectTimer(new QTimer(this)), m_logout(new BusyButton) {
    setObjectName(QStringLiteral("ZorvikDashboard"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#ZorvikDashboard { background: %1; }").arg(Theme::css(Theme::pageGrey)));

    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("zorvikTopBar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setStyleSheet(
        QStringLiteral("#zorvikTopBar { background: white; border-bottom: 1px solid #e5e7eb; }"));
    auto *bh = new QHBoxLayout(bar);
    bh->setContentsMargins(16, 8, 12, 8);
    bh->setSpacing(10);
    auto *logo = new QLabel(bar);
    const QPixmap pm = Pictures::png(QStringLiteral(":/assets/logo/logo.png"));
    if (!pm.isNull()) logo->setPixmap(pm.scaledToHeight(45, Qt::SmoothTransformation));
    bh->addWidget(logo);
    auto *word = new QLabel(QStringLiteral("Quelta."), bar);
    QFont wf = word->font();
    wf.setPointSizeF(18);
    wf.setWeight(QFont::Black);
    word->setFont(wf);
    word->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(Theme::ink)));
    bh->addWidget(word);
    auto *badge = new QLabel(QStringLiteral("Zorvik"), bar);
    badge->setStyleSheet(
        QStringLiteral("color: %1; background: %2; border-radius: 9px; padding: 2px 10px; font-weight: 700;")
            .arg(Theme::css(Theme::brand), Theme::css(Theme::withAlpha(Theme::brand, 0.12))));
    bh->addWidget(badge);
    bh->addStretch();
    m_logout->setParent(bar);
    m_logout->setObjectName(QStringLiteral("zorvikLogout"));
    auto ls = withOutlineFocusRing(ButtonStyle::outlined(Theme::brand, 1.2));
    ls.minHeight = 34;
    ls.apply(m_logout);
    m_logout->setSpinnerColour(Theme::brand);
    m_logout->setGlyph(Icon::logout, Theme::brand, 18);
    m_logout->bindLabel(QStringLiteral("zorvik.top.logout"));
    connect(m_logout, &QPushButton::clicked, this, [this] { launch(_logout()); });
    bh->addWidget(m_logout);
    bh->addWidget(makeTopMenuButton(bar));
    v->addWidget(bar);

    v->addStretch();
    auto *card = new QWidget(this);
    card->setObjectName(QStringLiteral("zorvikCard"));
    card->setAttribute(Qt::WA_StyledBackground);
    card->setStyleSheet(
        QStringLiteral("#zorvikCard { background: white; border-radius: 18px; border: 1px solid #e5e7eb; }"));
    card->setMaximumWidth(480);
    auto *cv = new QVBoxLayout(card);
    cv->setContentsMargins(28, 28, 28, 28);
    cv->setSpacing(12);
    auto *circle = new QLabel(card);
    circle->setFixedSize(72, 72);
    circle->setAlignment(Qt::AlignCenter);
    circle->setPixmap(Icons::pixmap(Icon::wifiOff, Theme::brand, 36));
    circle->setStyleSheet(QStringLiteral("background: %1; border-radius: 36px;")
                              .arg(Theme::css(Theme::withAlpha(Theme::brand, 0.10))));
    cv->addWidget(circle, 0, Qt::AlignHCenter);
    auto *title = new QLabel(card);
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    Theme::setPointSize(title, 15, true);
    I18nBind::text(title, QStringLiteral("zorvik.unavailable_title"));
    cv->addWidget(title);
    auto *body = new QLabel(card);
    body->setAlignment(Qt::AlignCenter);
    body->setWordWrap(true);
    body->setStyleSheet(QStringLiteral("color: #4b5563;"));
    I18nBind::text(body, QStringLiteral("zorvik.unavailable_body"));
    cv->addWidget(body);
    auto *row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(card, 100);
    row->addStretch();
    v->addLayout(row);
    v->addStretch();

    m_reconnectTimer->setSingleShot(true);
    connect(m_reconnectTimer, &QTimer::timeout, this, [this] {
        m_reconnectPending = false;
        launch(_connectWebSocket());
    });

    launch(_loadInitialStatus());
    launch(_connectWebSocket());
    launch(_sendStartupDiagnostics());
}

ZorvikDashboard::~ZorvikDashboard() {
    dropSocket();
}

void ZorvikDashboard::dropSocket() {
    if (!m_socket) return;
    QWebSocket *s = std::exchange(m_socket, nullptr);
    s->disconnect(this); // its close must not schedule anything
    s->close();
    s->deleteLater();
}

QCoro::Task<void> ZorvikDashboard::_sendStartupDiagnostics() {
    QPointer<ZorvikDashboard> self(this);
    bool enabled = false;
    try {
        enabled = Platform::prefs().getBool(QStringLiteral("zorvik_send_diagnostics")).value_or(false);
    } catch (...) {
        co_return;
    }
    if (!enabled || !self) co_return;
    co_await AppLogService::sendToBackend(QStringLiteral("startup"));
}

QCoro::Task<void> ZorvikDashboard::_loadInitialStatus() {
    QPointer<ZorvikDashboard> self(this);
    try {
        const auto status = co_await ZorvikService::fetchStatus();
        if (!self) co_return;
        if (status) co_await _loadCountriesFromBackend();
    } catch (...) {
        AppLogService::e(kZorvikTag, QStringLiteral("Status fetch failed"), std::current_exception());
    }
}

QCoro::Task<void> ZorvikDashboard::_loadCountriesFromBackend() {
    if (m_loadingCountries) co_return;
    QPointer<ZorvikDashboard> self(this);
    m_loadingCountries = true;
    try {
        auto list = co_await ZorvikService::fetchCountries();
        if (self) m_countries = std::move(list);
    } catch (...) {
        AppLogService::w(kZorvikTag,
                         QStringLiteral("Countries fetch failed — ") + errorText(std::current_exception()));
    }
    if (self) m_loadingCountries = false;
}

QCoro::Task<void> ZorvikDashboard::_connectWebSocket() {
    if (m_socketConnected || m_reconnectPending || m_connecting) co_return;
    QPointer<ZorvikDashboard> self(this);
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
            AppLogService::w(kZorvikTag,
                             QStringLiteral("WebSocket message parse error — message is not text"));
        });
        connect(
            socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            [this, socket](QAbstractSocket::SocketError) { onSocketFailed(socket, socket->errorString()); });
        connect(socket, &QWebSocket::disconnected, this, [this, socket] { onSocketClosed(socket); });
        socket->open(ZorvikService::statusSocketUrl(*token));
        ++m_socketsOpened;
        m_socketConnected = true; // started; the server has not answered yet
        m_reconnectPending = false;
    } catch (...) {
        AppLogService::e(kZorvikTag, QStringLiteral("WebSocket connect failed"), std::current_exception());
        m_socketConnected = false;
        _scheduleReconnect();
    }
}

void ZorvikDashboard::onSocketMessage(const QString &text) {
    const auto decoded = json::tryParse(text.toUtf8());
    if (!decoded) {
        AppLogService::w(kZorvikTag,
                         QStringLiteral("WebSocket message parse error — FormatException: not valid JSON"));
        return;
    }
    if (!decoded->isObject()) return; // other JSON values are ignored
    const QJsonObject obj = decoded->toObject();
    if (obj.value(QLatin1String("type")) != QJsonValue(QStringLiteral("status"))) return;
    const QJsonValue payload = obj.value(QLatin1String("payload"));
    if (!payload.isUndefined() && !payload.isNull() && !payload.isObject()) {
        AppLogService::w(kZorvikTag,
                         QStringLiteral("WebSocket message parse error — payload is not an object"));
        return;
    }
    if (m_countries.isEmpty() && !m_loadingCountries) launch(_loadCountriesFromBackend());
}

void ZorvikDashboard::onSocketFailed(QWebSocket *socket, const QString &error) {
    AppLogService::e(kZorvikTag, QStringLiteral("WebSocket error"), error);
    if (socket != m_socket) return;
    m_socketConnected = false;
    _scheduleReconnect();
}

void ZorvikDashboard::onSocketClosed(QWebSocket *socket) {
    if (socket != m_socket) return;
    m_socketConnected = false;
    _scheduleReconnect();
}

void ZorvikDashboard::_scheduleReconnect() {
    if (m_reconnectPending) return;
    m_reconnectPending = true;
    m_reconnectTimer->start(Durations::get().zorvikReconnect);
}

QCoro::Task<void> ZorvikDashboard::_logout() {
    if (m_loggingOut) co_return;
    QPointer<ZorvikDashboard> self(this);
    m_loggingOut = true;
    m_logout->setBusy(true);
    co_await ZorvikService::disconnectVpn(); // failures ignored
    // The shared log-out, without the tunnel: this plan's screen never
    // touches it.
    const bool removed = co_await SignOut::run(false);
    if (!self) co_return;
    if (Navigator *navigator = Navigator::current()) {
        if (removed)
            navigator->showLogin();
        else
            navigator->showLoginWithNotice(SignOut::kSignOutIncompleteNotice);
    }
}

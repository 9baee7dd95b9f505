/*
 * Builds a screen that tells the user the service is unavailable and leaves log-out and the top
 * menu as the ways on. The constructor lays out the bar and the card, then starts the status
 * socket and the opt-in diagnostics upload; the layout waits for neither. Connection state lives
 * in the socket object, and the getters only pass it on. Log-out is a coroutine that asks the
 * service to disconnect, runs the shared sign-out, and then hands over to the navigator if the
 * screen still exists.
 */
#include "pages/zorvik_dashboard.h"

#include "account/sign_out.h"
#include "core/async.h"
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
#include "zorvik/zorvik_status_socket.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

// m_logout is created without a parent and is adopted by the bar in buildTopBar(), which also
// styles and connects it. m_status has this widget as its parent and is destroyed with it.
ZorvikDashboard::ZorvikDashboard(QWidget *parent)
    : QWidget(parent), m_status(new ZorvikStatusSocket(this)), m_logout(new BusyButton) {
    setObjectName(QStringLiteral("ZorvikDashboard"));
    setAttribute(Qt::WA_StyledBackground);
    // The selector uses the object name, so the grey applies to this widget and not to its
    // children. Renaming the object means changing the selector too.
    setStyleSheet(QStringLiteral("#ZorvikDashboard { background: %1; }").arg(Theme::css(Theme::pageGrey)));

    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    v->addWidget(buildTopBar());
    v->addStretch();
    // The card has all the stretch but stops growing at its maximum of 480 px, and the two sides
    // take the rest. In a row 1000 px wide about 520 px are left, roughly 260 on each side.
    auto *row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(buildUnavailableCard(), 100);
    row->addStretch();
    v->addLayout(row);
    v->addStretch();

    m_status->start();
    launch(_sendStartupDiagnostics());
}

ZorvikDashboard::~ZorvikDashboard() = default;

// The logo, the plan's badge, log-out and the top menu.
QWidget *ZorvikDashboard::buildTopBar() {
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("zorvikTopBar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setStyleSheet(
        QStringLiteral("#zorvikTopBar { background: white; border-bottom: 1px solid #e5e7eb; }"));
    auto *bh = new QHBoxLayout(bar);
    bh->setContentsMargins(16, 8, 12, 8);
    bh->setSpacing(10);
    auto *logo = new QLabel(bar);
    // A picture that fails to load gives a null pixmap; the label then stays empty and the bar is
    // still built.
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
    return bar;
}

// "Not available here", in the middle of the screen.
QWidget *ZorvikDashboard::buildUnavailableCard() {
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
    // The radius of 36 px in the style below is half of the 72 px side, which turns the square
    // label into a circle. Change both together.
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
    return card;
}

bool ZorvikDashboard::socketConnected() const {
    return m_status->socketConnected();
}
bool ZorvikDashboard::reconnectPending() const {
    return m_status->reconnectPending();
}
bool ZorvikDashboard::loadingCountries() const {
    return m_status->loadingCountries();
}
const QList<ZorvikCountry> &ZorvikDashboard::countries() const {
    return m_status->countries();
}
int ZorvikDashboard::socketsOpened() const {
    return m_status->socketsOpened();
}
QWebSocket *ZorvikDashboard::socket() const {
    return m_status->socket();
}

// Sends the log only when the stored preference is true. A missing value counts as false, and an
// exception while reading it ends the coroutine quietly.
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

// The flag is set before the first wait, so a second click while the log-out is running returns at
// once.
QCoro::Task<void> ZorvikDashboard::_logout() {
    if (m_loggingOut) co_return;
    QPointer<ZorvikDashboard> self(this);
    m_loggingOut = true;
    m_logout->setBusy(true);
    co_await ZorvikService::disconnectVpn(); // failures ignored
    // The shared log-out, without the tunnel: this plan's screen never
    // touches it.
    const bool removed = co_await SignOut::run(false);
    // The screen may have been destroyed during the waits; then it does not navigate. Otherwise
    // `removed` picks the plain login page or the one with the incomplete sign-out notice.
    if (!self) co_return;
    if (Navigator *navigator = Navigator::current()) {
        if (removed)
            navigator->showLogin();
        else
            navigator->showLoginWithNotice(SignOut::kSignOutIncompleteNotice);
    }
}

/*
 * Signs the user in and replaces the whole screen stack with the page that fits the account. The
 * build helpers assemble a brand column beside the banner and the card; after that, code changes
 * the state members and calls render(), which alone turns them into texts, colours and visibility.
 * The button and the Enter key both go through startSubmit() to _submit(), which validates, logs
 * in and then checks the account status, in that order. Failures set a message key for the banner,
 * while success leaves the button busy because the page is about to be replaced.
 */
#include "account/login_page.h"

#include "account/account_status_service.h"
#include "account/account_suspended_page.h"
#include "account/auth_service.h"
#include "account/email_verification_page.h"
#include "account/splash_page.h"
#include "connectivity/utilities.h"
#include "core/async.h"
#include "core/errors.h"
#include "i18n/app_locale.h"
#include "i18n/i18n.h"
#include "platform/platform.h"
#include "support/app_log_service.h"
#include "utils/arrow_focus.h"
#include "utils/button_style.h"
#include "utils/i18n_bind.h"
#include "utils/theme.h"
#include "widgets/busy_button.h"
#include "widgets/centred_page.h"
#include "widgets/icons.h"
#include "widgets/pictures.h"
#include "widgets/screen_stack.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// The style rule selects by object name, so the border and background stay on the card and do not
// spread to the widgets inside it.
QWidget *card(QWidget *parent) {
    auto *w = new QWidget(parent);
    w->setObjectName(QStringLiteral("loginCard"));
    w->setAttribute(Qt::WA_StyledBackground);
    w->setStyleSheet(
        QStringLiteral("#loginCard { background: white; border-radius: 16px; border: 1px solid #e5e7eb; }"));
    return w;
}

QLabel *fieldLabel(const QString &key, QWidget *parent) {
    auto *l = new QLabel(parent);
    l->setStyleSheet(QStringLiteral("color: #374151; font-weight: 600;"));
    I18nBind::text(l, key);
    return l;
}

// Starts hidden and without text; render() fills and shows it when validate() has set a key for
// its field.
QLabel *fieldError(QWidget *parent) {
    auto *l = new QLabel(parent);
    l->setStyleSheet(QStringLiteral("color: #b91c1c; font-size: 9pt;"));
    l->hide();
    return l;
}

QPushButton *textButton(const QString &key, QWidget *parent) {
    auto *b = new QPushButton(parent);
    b->setProperty("kind", "text");
    b->setCursor(Qt::PointingHandCursor);
    withOutlineFocusRing(ButtonStyle{.foreground = Theme::brand, .radius = 8, .paddingH = 6}).apply(b);
    I18nBind::text(b, key);
    return b;
}
// Left column: logo, brand word, subtitle and footer.
QVBoxLayout *brandColumn(QWidget *centre) {
    auto *left = new QVBoxLayout;
    left->setSpacing(10);
    // This stretch and the one at the end centre the column vertically next to the card.
    left->addStretch();
    auto *brandRow = new QHBoxLayout;
    brandRow->addStretch();
    auto *logo = new QLabel(centre);
    const QPixmap pm = Pictures::png(QStringLiteral(":/assets/logo/logo-login.png"));
    // If the picture cannot be loaded the label stays empty and the brand word stands alone.
    // Scaling to a height keeps the proportions.
    if (!pm.isNull()) logo->setPixmap(pm.scaledToHeight(90, Qt::SmoothTransformation));
    brandRow->addWidget(logo);
    auto *word = new QLabel(QStringLiteral("Quelta."), centre);
    QFont wf = word->font();
    wf.setPointSizeF(28);
    wf.setWeight(QFont::Black);
    word->setFont(wf);
    word->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(Theme::ink)));
    brandRow->addWidget(word);
    brandRow->addStretch();
    left->addLayout(brandRow);
    auto *subtitle = new QLabel(centre);
    subtitle->setWordWrap(true);
    subtitle->setAlignment(Qt::AlignCenter);
    Theme::setPointSize(subtitle, 12, true);
    subtitle->setStyleSheet(QStringLiteral("color: #1f2937;"));
    I18nBind::text(subtitle, QStringLiteral("login.subtitle"));
    left->addWidget(subtitle);
    auto *footer = new QLabel(centre);
    footer->setWordWrap(true);
    footer->setAlignment(Qt::AlignCenter);
    footer->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(Theme::textGrey)));
    I18nBind::text(footer, QStringLiteral("login.footer"));
    left->addWidget(footer);
    left->addStretch();
    return left;
}
} // namespace

// The long-lived widgets are created here without a parent and get one in the build helpers. The
// two error labels start as null, because fieldError() needs the card as parent; render() uses
// them unchecked and so must not run before buildCard().
LoginPage::LoginPage(QWidget *parent)
    : QWidget(parent), m_user(new QLineEdit), m_password(new QLineEdit), m_userError(nullptr),
      m_passwordError(nullptr), m_eye(new QToolButton), m_enter(new BusyButton), m_banner(new QWidget),
      m_bannerIcon(new QLabel), m_bannerText(new QLabel) {
    QWidget *centre = buildCentredPage(this, QStringLiteral("LoginPage"), 780);
    auto *columns = new QHBoxLayout(centre);
    columns->setContentsMargins(24, 24, 24, 24);
    columns->setSpacing(36);
    // Both columns are added with stretch 1, so they share the width evenly as far as their
    // minimum sizes allow.
    columns->addLayout(brandColumn(centre), 1);

    // Right column: the banner, then the card.
    auto *right = new QVBoxLayout;
    right->setSpacing(12);
    right->addStretch();
    right->addWidget(buildBanner(centre));
    QWidget *c = buildCard(centre);
    right->addWidget(c);
    right->addStretch();
    columns->addLayout(right, 1);

    connectKeys();
    // Registered last, when each widget that render() touches exists. Messages are kept as keys,
    // so the same call also translates an error that is already showing.
    I18nBind::onLanguageChange(this, [this] { render(); });
}

// Prepares the banner's frame and layout only. Colours, icon and text depend on the kind of
// message and are set by render().
QWidget *LoginPage::buildBanner(QWidget *centre) {
    m_banner->setParent(centre);
    m_banner->setObjectName(QStringLiteral("loginBanner"));
    m_banner->setAttribute(Qt::WA_StyledBackground);
    auto *bh = new QHBoxLayout(m_banner);
    bh->setContentsMargins(12, 10, 12, 10);
    bh->setSpacing(10);
    m_bannerIcon->setFixedSize(20, 20);
    // Aligned to the top, so the icon stays beside the first line when the text wraps.
    bh->addWidget(m_bannerIcon, 0, Qt::AlignTop);
    m_bannerText->setWordWrap(true);
    bh->addWidget(m_bannerText, 1);
    // Stays hidden until render() finds a value in _error.
    m_banner->hide();
    return m_banner;
}

// The sign-in card: title, the two fields, the ways out (forgotten
// password, register) and the enter button.
QWidget *LoginPage::buildCard(QWidget *centre) {
    auto *c = card(centre);
    c->setMinimumWidth(340);
    auto *cv = new QVBoxLayout(c);
    cv->setContentsMargins(24, 22, 24, 20);
    cv->setSpacing(6);
    auto *title = new QLabel(c);
    Theme::setPointSize(title, 15, true);
    I18nBind::text(title, QStringLiteral("login.access_title"));
    cv->addWidget(title);
    cv->addSpacing(8);

    // The order of these calls is the order on the card from top to bottom.
    addUserField(cv, c);
    addPasswordField(cv, c);
    addActions(cv, c);
    return c;
}

void LoginPage::addUserField(QVBoxLayout *cv, QWidget *c) {
    QLabel *userLabel = fieldLabel(QStringLiteral("login.email_label"), c);
    userLabel->setBuddy(m_user); // a screen reader names the field by its label
    cv->addWidget(userLabel);
    m_user->setParent(c);
    m_user->setObjectName(QStringLiteral("loginUser"));
    m_user->addAction(Icons::icon(Icon::mail, Theme::textGrey, 20), QLineEdit::LeadingPosition);
    // These hints guide on-screen keyboards and input methods; they do not restrict what can be
    // typed. validate() only asks that the field is not blank.
    m_user->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoPredictiveText |
                                Qt::ImhNoAutoUppercase);
    I18nBind::placeholder(m_user, QStringLiteral("login.email_hint"));
    cv->addWidget(m_user);
    m_userError = fieldError(c);
    cv->addWidget(m_userError);
    cv->addSpacing(6);
}

void LoginPage::addPasswordField(QVBoxLayout *cv, QWidget *c) {
    QLabel *passwordLabel = fieldLabel(QStringLiteral("login.password_label"), c);
    passwordLabel->setBuddy(m_password);
    cv->addWidget(passwordLabel);
    m_password->setParent(c);
    m_password->setObjectName(QStringLiteral("loginPassword"));
    m_password->setEchoMode(QLineEdit::Password);
    m_password->addAction(Icons::icon(Icon::lockOutline, Theme::textGrey, 20), QLineEdit::LeadingPosition);
    // Asks input methods not to predict or store what is typed, which matters also while the
    // password is shown as plain text.
    m_password->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhNoPredictiveText | Qt::ImhSensitiveData);
    I18nBind::placeholder(m_password, QStringLiteral("login.password_hint"));
    auto *pwRow = new QHBoxLayout;
    pwRow->setSpacing(4);
    pwRow->addWidget(m_password, 1);
    m_eye->setParent(c);
    m_eye->setProperty("kind", "icon");
    m_eye->setFocusPolicy(Qt::StrongFocus);
    m_eye->setCursor(Qt::PointingHandCursor);
    // Only the flag changes here. render() derives the echo mode, the icon and the tooltip from
    // it, so the three cannot drift apart.
    connect(m_eye, &QToolButton::clicked, this, [this] {
        _showPassword = !_showPassword;
        render();
    });
    pwRow->addWidget(m_eye);
    cv->addLayout(pwRow);
    m_passwordError = fieldError(c);
    cv->addWidget(m_passwordError);
}

void LoginPage::addActions(QVBoxLayout *cv, QWidget *c) {
    auto *forgotRow = new QHBoxLayout;
    forgotRow->addStretch();
    auto *forgot = textButton(QStringLiteral("login.forgot_password"), c);
    forgot->setObjectName(QStringLiteral("forgotButton"));
    connect(forgot, &QPushButton::clicked, this, [this] { launch(_openReset()); });
    forgotRow->addWidget(forgot);
    cv->addLayout(forgotRow);

    m_enter->setParent(c);
    m_enter->setObjectName(QStringLiteral("enterButton"));
    auto enterStyle = withFilledFocusRing(ButtonStyle::filled(Theme::brand));
    enterStyle.minHeight = 38;
    enterStyle.radius = 10;
    enterStyle.apply(m_enter);
    // Same value as the style's minimum height above; change both together.
    m_enter->setFixedHeight(38);
    Theme::setPointSize(m_enter, 10.5, true);
    m_enter->bindLabel(QStringLiteral("login.enter_button"));
    // Takes the same path as Enter in the password field.
    connect(m_enter, &QPushButton::clicked, this, [this] { startSubmit(); });
    cv->addWidget(m_enter);
    cv->addSpacing(6);

    auto *regRow = new QHBoxLayout;
    regRow->addStretch();
    auto *noAccount = new QLabel(c);
    noAccount->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(Theme::textGrey)));
    I18nBind::text(noAccount, QStringLiteral("login.no_account"));
    regRow->addWidget(noAccount);
    auto *reg = textButton(QStringLiteral("login.register_link"), c);
    reg->setObjectName(QStringLiteral("registerButton"));
    connect(reg, &QPushButton::clicked, this, [this] { launch(_openRegister()); });
    regRow->addWidget(reg);
    regRow->addStretch();
    cv->addLayout(regRow);
}

void LoginPage::connectKeys() {
    // Enter in the user name moves on; Enter in the password signs in.
    connect(m_user, &QLineEdit::returnPressed, m_password,
            [this] { m_password->setFocus(Qt::TabFocusReason); });
    connect(m_password, &QLineEdit::returnPressed, this, [this] { startSubmit(); });
    ArrowFocus::install(m_user);
    ArrowFocus::install(m_password);
    // Focus given to the page lands in the user name field.
    setFocusProxy(m_user);
}

// May be called again while a sign-in is running: _submit() returns at once when _loading is set.
void LoginPage::startSubmit() {
    launch(_submit());
}

// Tests isHidden() and not isVisible(), so a message counts even when the page itself is not on
// screen.
QString LoginPage::userFieldError() const {
    return m_userError->isHidden() ? QString() : m_userError->text();
}
QString LoginPage::passwordFieldError() const {
    return m_passwordError->isHidden() ? QString() : m_passwordError->text();
}

// Checks both fields before returning, so both messages can show at once. A user name of two
// blanks is refused, because it is trimmed as in _submit(), while a password of two blanks passes.
bool LoginPage::validate() {
    m_userErrorKey.reset();
    m_passwordErrorKey.reset();
    if (m_user->text().trimmed().isEmpty()) m_userErrorKey = QStringLiteral("login.email_required");
    if (m_password->text().isEmpty()) // blanks count as content
        m_passwordErrorKey = QStringLiteral("login.password_required");
    render();
    return !m_userErrorKey && !m_passwordErrorKey;
}

// Shows a message that does not come from a sign-in attempt. The key is kept for later
// translation, and the limit is dropped so that a number from an earlier device limit error cannot
// end up in this text. The next valid submit clears the notice.
void LoginPage::showNotice(const QString &key) {
    m_errorKey = key;
    m_errorLimit.reset();
    _error = tr_(key);
    _errorIsNetwork = true; // the amber look: information, not a refusal
    render();
}

// Brings each changing widget in line with the state members. It has no effect beyond the widgets
// and the text in _error, so it can be called as often as needed.
void LoginPage::render() {
    m_password->setEchoMode(_showPassword ? QLineEdit::Normal : QLineEdit::Password);
    m_eye->setIcon(Icons::icon(_showPassword ? Icon::eyeOff : Icon::eye, Theme::textGrey, 20));
    m_eye->setToolTip(
        tr_(_showPassword ? QStringLiteral("login.hide_password") : QStringLiteral("login.show_password")));
    m_userError->setVisible(m_userErrorKey.has_value());
    m_userError->setText(m_userErrorKey ? tr_(*m_userErrorKey) : QString());
    m_passwordError->setVisible(m_passwordErrorKey.has_value());
    m_passwordError->setText(m_passwordErrorKey ? tr_(*m_passwordErrorKey) : QString());
    m_enter->setBusy(_loading);

    // Whether _error holds a value decides if the banner shows, not whether its text is empty.
    // _submit() relies on this: it stores an empty string and lets the key supply the text here.
    if (_error) {
        // Re-translate the banner's key in the current language.
        if (!m_errorKey.isEmpty())
            _error = m_errorLimit
                         ? trf_(m_errorKey, {{QStringLiteral("limit"), QString::number(*m_errorLimit)}})
                         : tr_(m_errorKey);
        m_bannerText->setText(*_error);
        // Amber with the wifi icon for network trouble and notices, red with the lock for a
        // refused sign-in.
        const bool net = _errorIsNetwork;
        const QColor bg = net ? QColor(0xFF, 0xF7, 0xED) : QColor(0xFF, 0xF1, 0xF2);
        const QColor border = net ? QColor(0xFC, 0xD3, 0x4D) : QColor(0xFE, 0xCA, 0xCA);
        const QColor icon = net ? QColor(0xD9, 0x77, 0x06) : QColor(0xB9, 0x1C, 0x1C);
        const QColor text = net ? QColor(0x92, 0x40, 0x0E) : QColor(0x99, 0x1B, 0x1B);
        m_banner->setStyleSheet(
            QStringLiteral("#loginBanner { background: %1; border: 1px solid %2; border-radius: 12px; }")
                .arg(Theme::css(bg), Theme::css(border)));
        m_bannerText->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(text)));
        m_bannerIcon->setPixmap(Icons::pixmap(net ? Icon::wifiOff : Icon::lockOutline, icon, 20));
        m_banner->setProperty("network", net);
        m_banner->show();
    } else {
        m_banner->hide();
    }
}

// Runs one sign-in attempt. After each wait the page may be gone, so self is tested before any
// member is used, in the catch blocks too.
QCoro::Task<void> LoginPage::_submit() {
    if (_loading) co_return;
    if (!validate()) co_return;
    QPointer<LoginPage> self(this);
    // Set only after validation has passed; otherwise a blank field would leave the button busy.
    // The old banner is cleared in the same step, so it does not stay up during a new attempt.
    _loading = true;
    _error.reset();
    m_errorKey.clear();
    render();

    // Common end of each failed attempt: it frees the button and shows the banner. The limit
    // defaults to none, which also clears the one from an earlier attempt. It uses the page
    // directly, so callers must test self first.
    auto fail = [this](const QString &key, bool network, std::optional<int> limit = std::nullopt) {
        _loading = false;
        _errorIsNetwork = network;
        m_errorKey = key;
        m_errorLimit = limit;
        _error = QString(); // filled by render in the current language
        render();
    };

    try {
        // The user name is trimmed and the password is sent exactly as typed.
        const bool ok = co_await AuthService::login(m_user->text().trimmed(), m_password->text());
        if (!self) co_return;
        if (!ok) {
            // A plain false means the credentials were refused and gives the red banner; other
            // troubles arrive as exceptions.
            fail(QStringLiteral("login.invalid_credentials"), false);
            co_return;
        }
        // Already known from the login itself, so the account status is not asked for.
        if (AuthService::requiresEmailVerification()) {
            _goToEmailVerification();
            co_return;
        }
        const AccountStatus status = co_await AccountStatusService::check();
        if (!self) co_return;
        auto *stack = ScreenStack::root();
        // Captures nothing and looks up the root stack when it is called: by then this LoginPage
        // has been replaced, so a captured pointer to it would dangle.
        auto logoutToLogin = [] {
            if (auto *s = ScreenStack::root()) s->replaceAll(new LoginPage);
        };
        // Each status leads to one page. Without a root stack nothing is replaced and this page
        // stays, still busy.
        switch (status) {
        case AccountStatus::emailVerification:
            _goToEmailVerification();
            break;
        case AccountStatus::ok:
            // Hands over to a fresh SplashPage, which takes the place of all pages on the stack,
            // this one included.
            if (stack) stack->replaceAll(new SplashPage);
            break;
        case AccountStatus::suspended:
            if (stack)
                stack->replaceAll(new AccountSuspendedPage(AccountSuspendedType::suspended, logoutToLogin));
            break;
        case AccountStatus::paymentPending:
            if (stack)
                stack->replaceAll(
                    new AccountSuspendedPage(AccountSuspendedType::paymentPending, logoutToLogin));
            break;
        case AccountStatus::canceled:
            if (stack)
                stack->replaceAll(new AccountSuspendedPage(AccountSuspendedType::canceled, logoutToLogin));
            break;
        case AccountStatus::trialExpired:
            if (stack)
                stack->replaceAll(
                    new AccountSuspendedPage(AccountSuspendedType::trialExpired, logoutToLogin));
            break;
        }
        // `_loading` stays true: the page goes away.
    } catch (const DeviceLimitException &e) {
        if (!self) co_return;
        // With a limit of 3, render() passes "3" as the text's limit parameter. Without one, a
        // different key is used that needs no number.
        if (e.limit)
            fail(QStringLiteral("login.device_limit_reached"), false, e.limit);
        else
            fail(QStringLiteral("login.device_limit_reached_no_limit"), false);
    } catch (...) {
        if (!self) co_return;
        // The banner shows only a general network message for whatever was thrown here, so the
        // actual reason goes to the log.
        AppLogService::w(QStringLiteral("Login"),
                         QStringLiteral("sign-in failed — ") + errorText(std::current_exception()));
        fail(QStringLiteral("login.network_error"), true);
    }
}

// Reached by two ways: right after the login, or from the status check. The callback captures
// nothing, since this page is gone when the user logs out there, and it puts a new LoginPage in
// place.
void LoginPage::_goToEmailVerification() {
    if (auto *stack = ScreenStack::root())
        stack->replaceAll(new EmailVerificationPage([] {
            if (auto *s = ScreenStack::root()) s->replaceAll(new LoginPage);
        }));
}

// Opens the web page for a forgotten password in the user's language. It uses no member of the
// page, so it needs no QPointer for the wait.
QCoro::Task<void> LoginPage::_openReset() {
    const std::optional<QString> saved = AppLocale::load();
    // Falls back to English when no language has been saved. A saved "de" makes the address end in
    // ?lang=de.
    const QString lang = saved ? *saved : QStringLiteral("en");
    try {
        const QString url = Platform::settings().webSiteUrl + QStringLiteral("/reset_password/?lang=") + lang;
        co_await openUrl(url);
    } catch (...) {
        // the page stays as it is
    }
}

// Opens the plans page of the web site, where the address carries no language. A failure is
// swallowed as in _openReset(), so no banner appears.
QCoro::Task<void> LoginPage::_openRegister() {
    try {
        const QString url = Platform::settings().webSiteUrl + QStringLiteral("/plans/");
        co_await openUrl(url);
    } catch (...) {
    }
}

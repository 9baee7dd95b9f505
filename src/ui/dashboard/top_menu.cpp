/*
 * Builds the dashboards' menu panel and the language and service selectors that open from it, all
 * out of keyboard-friendly rows. A press on the menu button launches openTopMenu, which fills a
 * BottomPanel, opens it as a modal overlay and waits for its result. Rows are made before their
 * overlay exists, so their callbacks share a `holder` that is filled once the overlay is open.
 * Selectors close the menu first and open on the original context, not on the panel that is going
 * away.
 */
#include "dashboard/top_menu.h"

#include "account/auth_service.h"
#include "account/sign_out.h"
#include "core/async.h"
#include "i18n/app_locale.h"
#include "i18n/i18n.h"
#include "i18n/locale_controller.h"
#include "navigation/navigator.h"
#include "utils/i18n_bind.h"
#include "utils/theme.h"
#include "widgets/icons.h"
#include "widgets/modal.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
const QColor kDanger(0xD3, 0x2F, 0x2F);

// A whole row as one keyboard-focusable tap target.
class TapRow : public QFrame {
public:
    // StrongFocus lets the row take the focus by Tab as well as by click; without it keyPressEvent
    // below would get no keys.
    explicit TapRow(std::function<void()> onTap) : m_onTap(std::move(onTap)) {
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // The tap counts on release and only inside the row, so dragging off before letting go cancels
    // it.
    void mouseReleaseEvent(QMouseEvent *e) override {
        if (rect().contains(e->position().toPoint()) && m_onTap) m_onTap();
    }
    // Handled keys return without the base class, so Enter or Space does not travel on to the
    // panel around the row. Up and Down follow the tab order, not the position on screen, so rows
    // should be added from top to bottom.
    void keyPressEvent(QKeyEvent *e) override {
        if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space) {
            if (m_onTap) m_onTap();
            return;
        }
        if (e->key() == Qt::Key_Down) {
            focusNextChild();
            return;
        }
        if (e->key() == Qt::Key_Up) {
            focusPreviousChild();
            return;
        }
        QFrame::keyPressEvent(e);
    }

private:
    std::function<void()> m_onTap;
};

QFrame *divider() {
    auto *d = new QFrame;
    d->setFixedHeight(1);
    d->setStyleSheet(QStringLiteral("background: #eef0f2;"));
    return d;
}

// Common placement for the menu and its selectors; `maxFraction` limits the height, and the
// language list passes 0.85 instead of the usual 0.9.
ModalOverlay::Options panelOptions(qreal maxFraction = 0.9) {
    ModalOverlay::Options o;
    o.placement = ModalOverlay::Placement::bottom;
    o.maxWidth = 640;
    o.maxHeightFraction = maxFraction;
    return o;
}

// Takes no widget on purpose: the menu closes just before this starts, and nothing here may depend
// on the panel.
QCoro::Task<void> logoutFromMenu() {
    // The shared log-out: a connect under way stops first, then the tunnel
    // goes down and the session is removed.
    co_await SignOut::runThenLogin();
}
} // namespace

QString languageName(const QString &code) {
    static const QHash<QString, QString> names{
        {QStringLiteral("en"), QStringLiteral("English")},
        {QStringLiteral("es"), QStringLiteral("Español")},
        {QStringLiteral("gl"), QStringLiteral("Galego")},
        {QStringLiteral("de"), QStringLiteral("Deutsch")},
        {QStringLiteral("fr"), QStringLiteral("Français")},
        {QStringLiteral("pt"), QStringLiteral("Português")},
    };
    // The fallback for a code outside the table: "it" gives "IT", and an empty code stays empty.
    return names.value(code, code.toUpper());
}

namespace TopMenu {

// `icon` is an Icon value passed as int and cast back below. The row has no parent until the
// caller places it. `autofocus` is only recorded as a property; the function that opens the
// overlay sets the focus itself.
QWidget *_compactMenuTile(int icon, std::function<void()> onTap, const QString &title, bool autofocus,
                          bool danger, const QString &subtitle) {
    auto *row = new TapRow(std::move(onTap));
    row->setObjectName(QStringLiteral("menuTile"));
    row->setFixedHeight(52);
    // The selectors hang on the object name, so a caller that renames the row must rewrite them
    // too, as _openServicesSelector does, or the row loses its look.
    row->setStyleSheet(
        QStringLiteral("#menuTile { background: #f9fafb; border: 1px solid #e5e7eb; border-radius: 12px; }"
                       "#menuTile:focus { background: rgba(14,162,189,0.133); border-color: #0ea2bd; }"));
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(12, 4, 10, 4);
    h->setSpacing(12);
    const QColor fg = danger ? kDanger : QColor(0x1F, 0x29, 0x37);
    h->addWidget(Icons::label(static_cast<Icon>(icon), danger ? kDanger : Theme::brand, 22, row));
    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto *t = new QLabel(row);
    t->setObjectName(QStringLiteral("tileTitle"));
    t->setStyleSheet(QStringLiteral("color: %1; font-weight: 600; background: transparent; border: none;")
                         .arg(Theme::css(fg)));
    // Cut to a fixed 420 px, since the row has no final width yet; the accessible name below keeps
    // the full title.
    t->setText(QFontMetrics(t->font()).elidedText(title, Qt::ElideRight, 420));
    texts->addWidget(t);
    // A subtitle of nothing but spaces makes no label, so the title has the text column to itself.
    if (!subtitle.trimmed().isEmpty()) {
        auto *s = new QLabel(subtitle, row);
        s->setObjectName(QStringLiteral("tileSubtitle"));
        s->setStyleSheet(
            QStringLiteral("color: #6b7280; font-size: 9pt; background: transparent; border: none;"));
        texts->addWidget(s);
    }
    h->addLayout(texts, 1);
    h->addWidget(Icons::label(Icon::chevronRight, QColor(0x9C, 0xA3, 0xAF), 20, row));
    row->setProperty("autofocus", autofocus);
    row->setAccessibleName(title);
    return row;
}

// Marks the choice in several ways at once: border, weight and icon for the eye, and the
// "selected" and "code" properties for code that looks rows up. Like a menu tile, the row gets its
// parent when it is placed.
QWidget *_languageRow(QWidget *, bool autofocus, const QString &name, const QString &code, bool selected,
                      std::function<void()> onTap) {
    auto *row = new TapRow(std::move(onTap));
    row->setObjectName(QStringLiteral("languageRow"));
    row->setProperty("code", code);
    row->setProperty("selected", selected);
    row->setProperty("autofocus", autofocus);
    row->setFixedHeight(50);
    if (selected)
        row->setStyleSheet(QStringLiteral(
            "#languageRow { background: rgba(14,162,189,0.08); border: 1.4px solid #0ea2bd; "
            "border-radius: 12px; } #languageRow:focus { background: rgba(14,162,189,0.20); }"));
    else
        row->setStyleSheet(QStringLiteral(
            "#languageRow { background: #f9fafb; border: 1px solid #e5e7eb; border-radius: 12px; }"
            " #languageRow:focus { background: rgba(14,162,189,0.133); border-color: #0ea2bd; }"));
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(14, 4, 12, 4);
    h->setSpacing(12);
    auto *c = new QLabel(code.toUpper(), row);
    c->setFixedWidth(34);
    c->setStyleSheet(
        QStringLiteral("color: #6b7280; font-weight: 700; background: transparent; border: none;"));
    h->addWidget(c);
    auto *n = new QLabel(name, row);
    n->setStyleSheet(QStringLiteral("color: #111827; background: transparent; border: none;%1")
                         .arg(selected ? QStringLiteral(" font-weight: 600;") : QString()));
    h->addWidget(n, 1);
    h->addWidget(selected ? Icons::label(Icon::checkCircle, Theme::brand, 22, row)
                          : Icons::label(Icon::circleOutline, QColor(0xBD, 0xBD, 0xBD), 22, row));
    row->setAccessibleName(name);
    return row;
}

QCoro::Task<void> _openLanguageSelector(QWidget *context) {
    auto *panel = new BottomPanel;
    panel->setObjectName(QStringLiteral("LanguageSelector"));
    auto *sub = new QLabel(tr_(QStringLiteral("language.subtitle")), panel);
    sub->setWordWrap(true);
    sub->setStyleSheet(QStringLiteral("color: #4b5563; padding: 4px 2px 6px 2px;"));
    panel->body()->addWidget(sub);
    // Shared by all rows and still null while they are built. The QPointer inside goes null with
    // the overlay, so a late tap changes the language without touching a dead panel.
    auto holder = std::make_shared<QPointer<ModalOverlay>>();
    // Brought to canonical form so that it can be compared with the supported codes; when none
    // matches, no row is marked and `focusRow` stays null.
    const QString current = AppLocale::canonicalCode(localeController().locale());
    QWidget *focusRow = nullptr;
    for (const QString &code : AppLocale::supported()) {
        const bool selected = code == current;
        auto *row = _languageRow(panel, selected, languageName(code), code, selected, [code, holder] {
            // Saved and applied at once; then the panel closes when it is
            // still there.
            localeController().setLocale(code);
            if (*holder) (*holder)->finish(code);
        });
        if (selected) focusRow = row;
        panel->body()->addWidget(row);
    }
    *holder = ModalOverlay::open(context, panel, panelOptions(0.85));
    // The focus starts on the language in use, so pressing Enter at once keeps it.
    if (focusRow) focusRow->setFocus(Qt::OtherFocusReason);
    const QPointer<ModalOverlay> overlay = *holder;
    // Keeps the task alive until the panel gives its result.
    co_await overlay->result();
}

// Unlike the language selector this does not wait for a result: the rows hold copies of `holder`
// and `name`, so they work after the function has returned.
void _openServicesSelector(QWidget *context, QStringList services) {
    auto *panel = new BottomPanel;
    panel->setObjectName(QStringLiteral("ServicesSelector"));
    auto holder = std::make_shared<QPointer<ModalOverlay>>();
    QWidget *first = nullptr;
    for (const QString &name : services) {
        auto *row = _compactMenuTile(
            static_cast<int>(Icon::vpn),
            [holder, name] {
                // The overlay is closed before showDashboard replaces the whole stack under it.
                // With no navigator installed the tap only closes the panel.
                if (*holder) (*holder)->finish();
                if (Navigator *navigator = Navigator::current())
                    navigator->showDashboard(routeForServiceName(name));
            },
            name, !first);
        row->setObjectName(QStringLiteral("serviceRow"));
        // The new object name no longer matches "#menuTile", so the same sheet is set again with
        // the new name in its selectors.
        row->setStyleSheet(
            row->styleSheet().replace(QStringLiteral("#menuTile"), QStringLiteral("#serviceRow")));
        if (!first) first = row;
        panel->body()->addWidget(row);
    }
    *holder = ModalOverlay::open(context, panel, panelOptions());
    if (first) first->setFocus(Qt::OtherFocusReason);
}

} // namespace TopMenu

QCoro::Task<void> openTopMenu(QWidget *context) {
    QPointer<QWidget> ctx(context);
    const QString code = AppLocale::canonicalCode(localeController().locale());
    const QStringList services = AuthService::getUserServices();
    // A context that is null, gone or hidden opens no menu, and the task ends here.
    if (!ctx || !ctx->isVisible()) co_return;

    auto *panel = new BottomPanel;
    panel->setObjectName(QStringLiteral("TopMenu"));
    auto holder = std::make_shared<QPointer<ModalOverlay>>();
    // Copies `holder`, not the overlay, because there is no overlay yet; by the time a row is
    // tapped it has been filled.
    auto closePanel = [holder] {
        if (*holder) (*holder)->finish();
    };

    auto *language = TopMenu::_compactMenuTile(
        static_cast<int>(Icon::translate),
        [holder, ctx, closePanel] {
            closePanel();
            if (ctx) launch(TopMenu::_openLanguageSelector(ctx));
        },
        tr_(QStringLiteral("language.title")), true, false, languageName(code));
    language->setProperty("menuRow", QStringLiteral("language"));
    panel->body()->addWidget(language);

    // With no service or just one there is nothing to switch to. With two, the subtitle lists
    // both, such as "Zorvik • Quelta".
    if (services.size() > 1) {
        panel->body()->addWidget(divider());
        auto *svc = TopMenu::_compactMenuTile(
            static_cast<int>(Icon::apps),
            [ctx, closePanel, services] {
                closePanel();
                if (ctx) TopMenu::_openServicesSelector(ctx, services);
            },
            tr_(QStringLiteral("common.services")), false, false, services.join(QStringLiteral(" • ")));
        svc->setProperty("menuRow", QStringLiteral("services"));
        panel->body()->addWidget(svc);
    }

    panel->body()->addWidget(divider());
    auto *about = TopMenu::_compactMenuTile(
        static_cast<int>(Icon::info),
        [] {
            // The about page goes on top; the panel stays underneath.
            if (Navigator *navigator = Navigator::current()) navigator->showAbout();
        },
        tr_(QStringLiteral("zorvik.menu.about")));
    about->setProperty("menuRow", QStringLiteral("about"));
    panel->body()->addWidget(about);

    panel->body()->addWidget(divider());
    auto *logout = TopMenu::_compactMenuTile(
        static_cast<int>(Icon::logout),
        [closePanel] {
            closePanel();
            // Launched as a task of its own, so the log-out does not hang on the menu's coroutine,
            // which ends with the panel.
            launch(logoutFromMenu());
        },
        tr_(QStringLiteral("zorvik.menu.logout")), false, true);
    logout->setProperty("menuRow", QStringLiteral("logout"));
    panel->body()->addWidget(logout);

    *holder = ModalOverlay::open(ctx, panel, panelOptions());
    language->setFocus(Qt::OtherFocusReason);
    const QPointer<ModalOverlay> overlay = *holder;
    // When opening gave no overlay there is no result to wait for, and the task just ends.
    if (overlay) co_await overlay->result();
}

QToolButton *makeTopMenuButton(QWidget *parent) {
    auto *b = new QToolButton(parent);
    b->setObjectName(QStringLiteral("topMenuButton"));
    b->setProperty("kind", "icon");
    b->setIcon(Icons::icon(Icon::menu, QColor(0x1F, 0x29, 0x37), 24));
    b->setIconSize(QSize(24, 24));
    b->setFocusPolicy(Qt::StrongFocus);
    I18nBind::toolTipAndName(b, QStringLiteral("a11y.menu"));
    b->setCursor(Qt::PointingHandCursor);
    // The button is both the context of the menu and the receiver of the connection, so the
    // handler goes when the button does.
    QObject::connect(b, &QToolButton::clicked, b, [b] { launch(openTopMenu(b)); });
    return b;
}

/*
 * Builds the home section's cards once and then redraws them from the state held by
 * InvitedDashboardFlows. Data runs one way: the flows emit changed, render() reads the state, and
 * the widgets are overwritten. User input runs the other way: a click launches a coroutine on the
 * flows, and its effect shows when the flows next emit changed. The section keeps no copy of the
 * state, so a control that was moved by hand is put right by calling render(). The flows are held
 * through a QPointer, and each handler tests it before use, because they may be destroyed before
 * the widget.
 */
#include "pages/invited_dashboard/invited_home_section.h"

#include "core/async.h"
#include "dashboard/protection_check_dialog.h"
#include "dashboard/throughput_card.h"
#include "dashboard/veldra_ui.h"
#include "i18n/i18n.h"
#include "pages/invited_dashboard/invited_dashboard_flows.h"
#include "pages/invited_dashboard/invited_ui.h"
#include "utils/i18n_bind.h"
#include "utils/theme.h"
#include "widgets/icons.h"
#include "widgets/settings_rows.h"
#include "widgets/spinner.h"
#include "widgets/toggle_switch.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <initializer_list>

namespace {
// These four colours carry meaning across the section: green marks the connected pill, the lock
// icon, the download figure and low latency, while red is shared by the stop button and latency
// above 180 ms.
const QColor kGreen{0x16, 0xA3, 0x4A};
const QColor kGrey{0x9C, 0xA3, 0xAF};
const QColor kAmber{0xF5, 0x9E, 0x0B};
const QColor kHomeRed{0xEF, 0x44, 0x44};

// The label starts without text; its caller or render() fills it in. For the three figures
// render() later replaces the colour set here as well.
QLabel *textLabel(QWidget *parent, int points, bool bold, const QColor &colour) {
    auto *l = new QLabel(parent);
    Theme::setPointSize(l, points, bold);
    l->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(colour)));
    return l;
}
} // namespace

// The limits belong to the lower band: 80 is green, 81 amber, 180 still amber and 181 red. The
// empty case has to come first, since the later tests dereference the optional.
QColor InvitedHomeSection::latencyColour(std::optional<int> ms) {
    if (!ms) return kGrey;
    if (*ms <= 80) return kGreen;
    if (*ms <= 180) return kAmber;
    return kHomeRed;
}

// The order matters: render() dereferences the widgets that build() creates, so build() runs
// before the signal is connected and before the first render(). The flows must not be null here,
// as they are used without a test. They are told that the home section is shown last, when the
// widgets can already take a changed signal.
InvitedHomeSection::InvitedHomeSection(InvitedDashboardFlows *flows, QWidget *parent)
    : QWidget(parent), m_flows(flows) {
    setObjectName(QStringLiteral("invitedHomeSection"));
    build();
    connect(flows, &InvitedDashboardFlows::changed, this, &InvitedHomeSection::render);
    render();
    flows->setHomeShown(true);
}

// Balances the setHomeShown(true) of the constructor. The QPointer is null if the flows were
// destroyed first, and then there is nobody left to tell.
InvitedHomeSection::~InvitedHomeSection() {
    if (m_flows) m_flows->setHomeShown(false);
}

// The calls follow the order on screen from top to bottom. buildSplitCard() must also come after
// the main and address cards, because it sets the focus policy of m_main and m_refresh, which
// those two create.
void InvitedHomeSection::build() {
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(12, 12, 12, 12);
    col->setSpacing(14);
    col->addWidget(buildErrorBanner());
    col->addWidget(buildOverlapNotice());
    col->addWidget(buildMainCard());
    col->addWidget(buildAddressCard());
    col->addLayout(buildFigures());
    m_throughput = ThroughputCard::make(this);
    col->addWidget(m_throughput);
    col->addWidget(buildSplitCard());
    col->addStretch(1);
}

// The error banner (amber), closed by its cross.
QWidget *InvitedHomeSection::buildErrorBanner() {
    m_error = new QFrame(this);
    m_error->setObjectName(QStringLiteral("invitedError"));
    // The rule is tied to the object name so that the border and background stay on the frame; a
    // bare declaration would be inherited by the icon, the text and the button inside it.
    m_error->setStyleSheet(QStringLiteral("#invitedError { background: #FEF3C7; border: 1px solid %1; "
                                          "border-radius: 10px; }")
                               .arg(Theme::css(kAmber)));
    auto *eh = new QHBoxLayout(m_error);
    eh->setContentsMargins(12, 8, 8, 8);
    eh->addWidget(Icons::label(InvitedUi::alert, kAmber, 22, m_error));
    m_errorText = textLabel(m_error, 10, false, QColor(0x92, 0x40, 0x0E));
    m_errorText->setWordWrap(true);
    eh->addWidget(m_errorText, 1);
    m_errorClose = new QToolButton(m_error);
    m_errorClose->setProperty("kind", "icon");
    I18nBind::toolTipAndName(m_errorClose, QStringLiteral("a11y.close"));
    m_errorClose->setIcon(Icons::icon(Icon::close, QColor(0x92, 0x40, 0x0E), 18));
    // The banner is not hidden here. Clearing the error is left to the flows, and render() hides
    // the banner once the error key is gone.
    connect(m_errorClose, &QToolButton::clicked, this, [this] {
        if (m_flows) m_flows->_clearError();
    });
    eh->addWidget(m_errorClose);
    return m_error;
}

// The notice that the split tunnel leaves a network of this computer out.
QWidget *InvitedHomeSection::buildOverlapNotice() {
    m_notice = new QFrame(this);
    m_notice->setObjectName(QStringLiteral("invitedNotice"));
    m_notice->setStyleSheet(QStringLiteral("#invitedNotice { background: #E0F2FE; border: 1px solid %1; "
                                           "border-radius: 10px; }")
                                .arg(Theme::css(Theme::brand)));
    auto *nh = new QHBoxLayout(m_notice);
    nh->setContentsMargins(12, 8, 12, 8);
    nh->addWidget(Icons::label(Icon::info, Theme::brand, 22, m_notice));
    m_noticeText = textLabel(m_notice, 10, false, Theme::ink);
    m_noticeText->setWordWrap(true);
    nh->addWidget(m_noticeText, 1);
    return m_notice;
}

// The status pill, the round connect/stop button and the protection check.
QWidget *InvitedHomeSection::buildMainCard() {
    auto *main = VeldraUi::card(this);
    auto *mv = new QVBoxLayout(main);
    mv->setContentsMargins(18, 18, 18, 18);
    mv->setSpacing(14);
    m_pill = new QLabel(main);
    m_pill->setObjectName(QStringLiteral("invitedPill"));
    m_pill->setAlignment(Qt::AlignCenter);
    mv->addWidget(m_pill, 0, Qt::AlignHCenter);
    auto *buttonBox = new QWidget(main);
    buttonBox->setFixedSize(80, 80);
    auto *stack = new QStackedLayout(buttonBox);
    // StackAll keeps both pages visible, so the ring and the button share the same 80 by 80
    // square; the default mode would show just one of them.
    stack->setStackingMode(QStackedLayout::StackAll);
    m_main = new QPushButton(buttonBox);
    m_main->setObjectName(QStringLiteral("invitedMainButton"));
    m_main->setFixedSize(80, 80);
    m_main->setIconSize(QSize(40, 40));
    m_main->setCursor(Qt::PointingHandCursor);
    stack->addWidget(m_main);
    m_ring = new Spinner(48, Theme::brand, buttonBox);
    auto *ringBox = new QWidget(buttonBox);
    auto *rl = new QVBoxLayout(ringBox);
    rl->addWidget(m_ring, 0, Qt::AlignCenter);
    // The ring's box covers the same area as the button, so it has to let mouse events through or
    // it could take the clicks meant for the button.
    ringBox->setAttribute(Qt::WA_TransparentForMouseEvents);
    stack->addWidget(ringBox);
    m_ring->setParent(ringBox);
    mv->addWidget(buttonBox, 0, Qt::AlignHCenter);
    m_check = makeProtectionCheckButton(main);
    mv->addWidget(m_check, 0, Qt::AlignHCenter);
    // The action is chosen at the moment of the click from the current state, not from the icon
    // last drawn. The busy test turns away a click that arrives while the tunnel is already
    // changing.
    connect(m_main, &QPushButton::clicked, this, [this] {
        if (!m_flows || m_flows->_busy()) return;
        launch(m_flows->_connected ? m_flows->_disconnect() : m_flows->_connect());
    });
    return main;
}

// The public address with its refresh button.
QWidget *InvitedHomeSection::buildAddressCard() {
    auto *addr = VeldraUi::card(this);
    auto *ah = new QHBoxLayout(addr);
    ah->setContentsMargins(18, 12, 12, 12);
    ah->setSpacing(12);
    m_addressIcon = new QLabel(addr);
    ah->addWidget(m_addressIcon);
    auto *at = new QVBoxLayout();
    at->setSpacing(2);
    m_addressTitle = textLabel(addr, 9, false, Theme::textGrey);
    at->addWidget(m_addressTitle);
    auto *valueRow = new QHBoxLayout();
    m_address = textLabel(addr, 13, true, Theme::ink);
    m_address->setObjectName(QStringLiteral("invitedAddress"));
    // The address can be selected with the mouse, so that a user can copy it.
    m_address->setTextInteractionFlags(Qt::TextSelectableByMouse);
    valueRow->addWidget(m_address);
    m_addressSpinner = new Spinner(16, Theme::brand, addr);
    valueRow->addWidget(m_addressSpinner);
    valueRow->addStretch(1);
    at->addLayout(valueRow);
    ah->addLayout(at, 1);
    m_refresh = new QToolButton(addr);
    m_refresh->setProperty("kind", "icon");
    I18nBind::toolTipAndName(m_refresh, QStringLiteral("common.refresh"));
    m_refresh->setIcon(Icons::icon(Icon::refresh, Theme::brand, 22));
    m_refresh->setIconSize(QSize(22, 22));
    // A second fetch is not started while one is running. Connected and disconnected states use
    // different calls, matching the two titles that render() gives the card.
    connect(m_refresh, &QToolButton::clicked, this, [this] {
        if (!m_flows || m_flows->_fetchingAddress) return;
        launch(m_flows->_connected ? m_flows->_refreshConnectedIp() : m_flows->_fetchPublicIp());
    });
    ah->addWidget(m_refresh);
    return addr;
}

// Download, upload and latency.
QHBoxLayout *InvitedHomeSection::buildFigures() {
    auto *figures = new QHBoxLayout();
    figures->setSpacing(12);
    // The position is the contract with render(): 0 is download, 1 upload and 2 latency. A change
    // of order here needs the same change in the titles and values there.
    const Icon icons[] = {InvitedUi::download, InvitedUi::upload, VeldraUi::speed};
    for (int i = 0; i < 3; ++i) {
        auto *c = VeldraUi::card(this);
        auto *cv = new QVBoxLayout(c);
        cv->setContentsMargins(14, 12, 14, 12);
        auto *head = new QHBoxLayout();
        head->addWidget(Icons::label(icons[i], i == 0 ? kGreen : (i == 1 ? Theme::brand : kGrey), 18, c));
        auto *title = textLabel(c, 9, false, Theme::textGrey);
        head->addWidget(title, 1);
        cv->addLayout(head);
        auto *value = textLabel(c, 14, true, Theme::ink);
        cv->addWidget(value);
        // render() indexes both lists from 0 to 2 without checking their size, so the loop has to
        // append one title and one value on each pass.
        m_figureTitles << title;
        m_figures << value;
        figures->addWidget(c, 1);
    }
    return figures;
}

// The split-tunnel switch.
QWidget *InvitedHomeSection::buildSplitCard() {
    auto *split = VeldraUi::card(this);
    auto *sv = new QVBoxLayout(split);
    sv->setContentsMargins(18, 12, 18, 12);
    m_split = new ToggleSwitch(Theme::brand, split);
    // The main button, the refresh and the switch are disabled while the
    // tunnel changes: taken by a click, their focus would jump to the next
    // control and show its ring there. The keyboard still reaches them.
    for (QWidget *w : std::initializer_list<QWidget *>{m_main, m_refresh, m_split})
        w->setFocusPolicy(Qt::TabFocus);
    m_split->setObjectName(QStringLiteral("invitedSplitSwitch"));
    sv->addWidget(SettingsRows::switchRow(split, InvitedUi::lan,
                                          QStringLiteral("veldra.settings.split.title"),
                                          QStringLiteral("veldra.settings.split.subtitle"), m_split));
    // The new position v is passed on as a request; the state stays with the flows, and the next
    // render() sets the switch from _splitTunnel whatever the user chose.
    connect(m_split, &ToggleSwitch::clicked, this, [this](bool v) {
        if (!m_flows) return;
        if (m_flows->_busy()) {
            render(); // ignored while busy: the switch shows the state again
            return;
        }
        launch(m_flows->_toggleSplitTunnel(v));
    });
    return split;
}

// Redraws the whole section from the state and can be called at any time after build(), as often
// as needed. Setting the switch from here starts no new toggle, since the handler listens to
// clicked.
void InvitedHomeSection::render() {
    if (!m_flows) return;
    const InvitedDashboardState &s = *m_flows;

    // A hidden banner keeps its last text; the text is replaced only when there is a key to
    // translate.
    m_error->setVisible(s._errorKey.has_value());
    if (s._errorKey) m_errorText->setText(tr_(*s._errorKey));
    // An overlap matters to the user only while split tunnelling is on, so both conditions are
    // needed. With the switch off the text is still updated, but the notice stays hidden.
    m_notice->setVisible(s._lanOverlap.has_value() && s._splitTunnel);
    if (s._lanOverlap)
        m_noticeText->setText(
            trf_(QStringLiteral("invited.home.lan_overlap"), {{"network", *s._lanOverlap}}));

    QString pill;
    // A change under way takes precedence over the settled state. If _disconnecting and _connected
    // are both true, the pill reads as disconnecting but is still green, because its colour
    // follows _connected alone.
    if (s._connecting)
        pill = QStringLiteral("veldra.dashboard.status.connecting");
    else if (s._disconnecting)
        pill = QStringLiteral("veldra.dashboard.status.disconnecting");
    else
        pill = s._connected ? QStringLiteral("veldra.dashboard.home.vpn_connected")
                            : QStringLiteral("veldra.dashboard.home.vpn_disconnected");
    m_pill->setText(tr_(pill));
    VeldraUi::setSheet(m_pill,
                       QStringLiteral("#invitedPill { background: %1; color: white; border-radius: 12px; "
                                      "padding: 4px 14px; font-weight: 600; }")
                           .arg(Theme::css(s._connected ? kGreen : kGrey)));

    const bool busy = s._busy();
    m_main->setEnabled(!busy);
    m_ring->setVisible(busy);
    m_check->setVisible(s._connected);
    // The colour and icon show what a click will do, not the present state: red with a stop sign
    // when connected, the brand colour with a play sign otherwise.
    const QColor buttonColour = s._connected ? kHomeRed : Theme::brand;
    m_main->setToolTip(tr_(s._connected ? QStringLiteral("veldra.dashboard.home.btn_disconnect")
                                        : QStringLiteral("veldra.dashboard.home.btn_connect")));
    // The icon is removed while busy to leave the middle of the button free for the ring.
    m_main->setIcon(busy ? QIcon()
                         : Icons::icon(s._connected ? InvitedUi::stop : InvitedUi::play, Qt::white, 40));
    // A radius of 40 is half of the fixed 80 pixel side, which makes the button round; a change of
    // size needs a change here too. The disabled rule keeps the same colour at 0.35 alpha.
    VeldraUi::setSheet(m_main,
                       QStringLiteral("QPushButton { background: %1; border: none; border-radius: 40px; }"
                                      "QPushButton:disabled { background: %2; }"
                                      "QPushButton:focus { border: 3px solid %3; }")
                           .arg(Theme::css(buttonColour), Theme::css(Theme::withAlpha(buttonColour, 0.35)),
                                Theme::css(Theme::ink)));

    m_addressIcon->setPixmap(
        Icons::pixmap(s._connected ? Icon::lock : Icon::web, s._connected ? kGreen : Theme::brand, 26));
    m_addressTitle->setText(tr_(s._connected ? QStringLiteral("veldra.dashboard.vpn_ip_label")
                                             : QStringLiteral("veldra.dashboard.home.public_ip")));
    // The spinner replaces the address just when there is none to show. During a refresh with a
    // known address the old one stays visible and the refresh button is disabled; with no address
    // and no fetch a dash is shown.
    const bool waiting = s._fetchingAddress && !s._shownAddress;
    m_address->setText(s._shownAddress.value_or(QStringLiteral("—")));
    m_address->setVisible(!waiting);
    m_addressSpinner->setVisible(waiting);
    m_refresh->setEnabled(!s._fetchingAddress);

    const char *titles[] = {"veldra.dashboard.stats.download", "veldra.dashboard.stats.upload",
                            "veldra.dashboard.stats.latency"};
    for (int i = 0; i < 3; ++i)
        m_figureTitles[i]->setText(tr_(QLatin1String(titles[i])));
    m_figures[0]->setText(InvitedDashboardFlows::_fmtBytes(s._rxBytes));
    m_figures[1]->setText(InvitedDashboardFlows::_fmtBytes(s._txBytes));
    // A measured 42 gives "42 ms", and a missing value gives "— ms" in grey, so the unit stays in
    // place.
    m_figures[2]->setText((s._latencyMs ? QString::number(*s._latencyMs) : QStringLiteral("—")) +
                          QStringLiteral(" ms"));
    VeldraUi::setSheet(m_figures[0], QStringLiteral("color: %1;").arg(Theme::css(kGreen)));
    VeldraUi::setSheet(m_figures[1], QStringLiteral("color: %1;").arg(Theme::css(Theme::brand)));
    VeldraUi::setSheet(m_figures[2],
                       QStringLiteral("color: %1;").arg(Theme::css(latencyColour(s._latencyMs))));

    m_throughput->setVisible(s._connected);
    m_split->setChecked(s._splitTunnel);
    m_split->setEnabled(!busy);
}

// The texts written by render() are translated at that moment and not bound to their keys, so a
// change of language needs a new render(). The base class still gets the event afterwards.
void InvitedHomeSection::changeEvent(QEvent *e) {
    if (e->type() == QEvent::LanguageChange) render();
    QWidget::changeEvent(e);
}

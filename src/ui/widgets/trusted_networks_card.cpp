/*
 * Builds the card's widgets once, in the constructor, and leaves their changing content to
 * render(), which reads the state afresh from NetworkProtection. Control runs in a circle: a click
 * or Enter writes to NetworkProtection and leaves the status and the rows alone, and its changed
 * signal calls render(). The card keeps no copy of the trusted list, so each edit reads the whole
 * list, alters it and writes it back. Some widgets are found again by object name, which makes
 * those names part of the logic.
 */
#include "widgets/trusted_networks_card.h"

#include "i18n/i18n.h"
#include "system/network_protection.h"
#include "utils/button_style.h"
#include "utils/theme.h"
#include "widgets/settings_rows.h"
#include "widgets/toggle_switch.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
constexpr Icon kShield = static_cast<Icon>(0xF499); // shield-outline
constexpr Icon kWifi = static_cast<Icon>(0xF5A9);
constexpr Icon kPlus = static_cast<Icon>(0xF415);
const QColor kAmber{0xD9, 0x77, 0x06};
const QColor kGreen{0x16, 0xA3, 0x4A};

// The SSID wins for Wi-Fi; a wired network, or Wi-Fi with an empty SSID, falls back to the
// connection's name. The result can still be empty, which the trust button's handler tests for.
QString shownName(const ActiveNetwork &n) {
    return n.wifi() && !n.ssid.isEmpty() ? n.ssid : n.name;
}
} // namespace

TrustedNetworksCard::TrustedNetworksCard(QWidget *parent)
    : QWidget(parent), m_switch(new ToggleSwitch(Theme::brand)) {
    setObjectName(QStringLiteral("TrustedNetworksCard"));
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(18, 12, 18, 14);
    v->setSpacing(10);
    m_switch->setObjectName(QStringLiteral("networkProtectionSwitch"));
    v->addWidget(SettingsRows::switchRow(this, kShield, QStringLiteral("network_protection.title"),
                                         QStringLiteral("network_protection.subtitle"), m_switch));

    auto *now = new QHBoxLayout();
    now->setSpacing(10);
    now->addWidget(Icons::label(kWifi, Theme::textGrey, 20, this));
    m_network = new QLabel(this);
    m_network->setObjectName(QStringLiteral("currentNetwork"));
    m_network->setWordWrap(true);
    // Network names are free text. Left to detect the format, a QLabel would take a name such as
    // "<b>Cafe</b>" for markup and hide the tags.
    m_network->setTextFormat(Qt::PlainText);
    now->addWidget(m_network, 1);
    m_trustCurrent = new QPushButton(this);
    m_trustCurrent->setObjectName(QStringLiteral("trustCurrentNetwork"));
    withOutlineFocusRing(ButtonStyle::outlined(Theme::brand)).apply(m_trustCurrent);
    m_trustCurrent->setCursor(Qt::PointingHandCursor);
    now->addWidget(m_trustCurrent);
    v->addLayout(now);

    v->addWidget(SettingsRows::divider(this));
    auto *listTitle = new QLabel(this);
    // No member points to this label: render() finds it by this name to set its text. Change one
    // without the other and the title stays blank, with no error.
    listTitle->setObjectName(QStringLiteral("trustedTitle"));
    Theme::setPointSize(listTitle, 10, true);
    v->addWidget(listTitle);
    // The rows get a container of their own, so render() can empty its layout without touching the
    // rest of the card, and lookups by object name stay within the rows.
    m_list = new QWidget(this);
    m_listLayout = new QVBoxLayout(m_list);
    m_listLayout->setContentsMargins(0, 0, 0, 0);
    m_listLayout->setSpacing(4);
    v->addWidget(m_list);
    m_empty = new QLabel(this);
    m_empty->setWordWrap(true);
    m_empty->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(Theme::textGrey)));
    v->addWidget(m_empty);

    auto *add = new QHBoxLayout();
    add->setSpacing(8);
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("trustedNameField"));
    m_name->setMinimumHeight(36);
    add->addWidget(m_name, 1);
    m_add = new QPushButton(this);
    m_add->setObjectName(QStringLiteral("addTrustedNetwork"));
    m_add->setIcon(Icons::icon(kPlus, Qt::white, 18));
    withFilledFocusRing(ButtonStyle::filled(Theme::brand)).apply(m_add);
    m_add->setCursor(Qt::PointingHandCursor);
    add->addWidget(m_add);
    v->addLayout(add);

    // User changes only: showing the state never writes it.
    connect(m_switch, &ToggleSwitch::clicked, this, [](bool on) { NetworkProtection::setEnabled(on); });
    // The network is read at the click, not kept from the last render, so the name added is that
    // of the network in use at that moment.
    connect(m_trustCurrent, &QPushButton::clicked, this, [] {
        const QString name = shownName(NetworkProtection::instance().network());
        if (name.isEmpty()) return;
        NetworkProtection::setTrusted(NetworkProtection::trusted() << name);
    });
    connect(m_add, &QPushButton::clicked, this, &TrustedNetworksCard::addTyped);
    connect(m_name, &QLineEdit::returnPressed, this, &TrustedNetworksCard::addTyped);
    // A field holding only spaces leaves the button off. Enter does not go through the button, so
    // addTyped() makes the same test itself.
    connect(m_name, &QLineEdit::textChanged, this,
            [this] { m_add->setEnabled(!m_name->text().trimmed().isEmpty()); });
    connect(&NetworkProtection::instance(), &NetworkProtection::changed, this, &TrustedNetworksCard::render);
    render();
}

// Serves both the add button and Enter. "  Home " is stored as "Home". Clearing the field emits
// textChanged, which turns the add button off again.
void TrustedNetworksCard::addTyped() {
    const QString name = m_name->text().trimmed();
    if (name.isEmpty()) return;
    NetworkProtection::setTrusted(NetworkProtection::trusted() << name);
    m_name->clear();
}

// Reads the labels on screen rather than the stored list. Rows that render() has dropped are no
// longer children of m_list, so they do not count even while their deletion is pending.
QStringList TrustedNetworksCard::shownEntries() const {
    QStringList out;
    for (QLabel *l : m_list->findChildren<QLabel *>(QStringLiteral("trustedEntry")))
        out.append(l->text());
    return out;
}

// Matches the whole entry, case included, against the property render() puts on each button. Null
// when no row shows that entry.
QToolButton *TrustedNetworksCard::removeButton(const QString &entry) const {
    for (QToolButton *b : m_list->findChildren<QToolButton *>(QStringLiteral("removeTrusted")))
        if (b->property("entry").toString() == entry) return b;
    return nullptr;
}

// Safe to repeat at any time: it sets each text and state outright and leaves what the user is
// typing in the name field. The list is read once, so the status line and the rows below agree
// with each other.
void TrustedNetworksCard::render() {
    const NetworkProtection &p = NetworkProtection::instance();
    const QStringList trusted = NetworkProtection::trusted();
    m_switch->setChecked(NetworkProtection::enabled());

    const ActiveNetwork net = p.network();
    QColor colour = Theme::textGrey;
    bool canTrust = false;
    // The first match wins: unavailable comes before offline, and offline before trusted, so a
    // network is named only when there is one. Only the last branch offers the trust button. On
    // "Cafe", with trustedBy() answering no, the line is in ink and the button shows; once it
    // answers yes, the line is green and the button is hidden.
    if (!p.available()) {
        m_network->setText(tr_(QStringLiteral("network_protection.unavailable")));
        colour = kAmber;
    } else if (!net.online()) {
        m_network->setText(tr_(QStringLiteral("network_protection.offline")));
    } else if (NetworkProtection::trustedBy(net, trusted)) {
        m_network->setText(trf_(QStringLiteral("network_protection.current_trusted"),
                                {{QStringLiteral("name"), shownName(net)}}));
        colour = kGreen;
    } else {
        m_network->setText(trf_(QStringLiteral("network_protection.current_untrusted"),
                                {{QStringLiteral("name"), shownName(net)}}));
        colour = Theme::ink;
        canTrust = true;
    }
    m_network->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(colour)));
    m_trustCurrent->setText(tr_(QStringLiteral("network_protection.trust_current")));
    m_trustCurrent->setVisible(canTrust);

    if (auto *title = findChild<QLabel *>(QStringLiteral("trustedTitle")))
        title->setText(tr_(QStringLiteral("network_protection.trusted_title")));
    // The rows are few: made again on every change.
    while (QLayoutItem *item = m_listLayout->takeAt(0)) {
        // Out of the list now (a remove button may be in its own click).
        if (QWidget *w = item->widget()) {
            // Deleting the row at once could destroy the button whose clicked signal is still
            // being delivered, so that waits for the event loop. Until then the row must be out of
            // m_list, or shownEntries() and removeButton() would find old rows beside the new
            // ones.
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        // takeAt() hands over the layout item, which is separate from its widget and has to be
        // deleted here.
        delete item;
    }
    for (const QString &entry : trusted) {
        auto *row = new QWidget(m_list);
        auto *h = new QHBoxLayout(row);
        h->setContentsMargins(8, 2, 0, 2);
        auto *label = new QLabel(entry, row);
        label->setObjectName(QStringLiteral("trustedEntry"));
        label->setTextFormat(Qt::PlainText);
        h->addWidget(label, 1);
        auto *remove = new QToolButton(row);
        remove->setObjectName(QStringLiteral("removeTrusted"));
        // The button shows only an icon, so the entry travels as a property for removeButton() to
        // compare.
        remove->setProperty("entry", entry);
        remove->setProperty("kind", "icon");
        remove->setIcon(Icons::icon(Icon::close, Theme::textGrey, 18));
        remove->setToolTip(
            trf_(QStringLiteral("network_protection.remove"), {{QStringLiteral("name"), entry}}));
        remove->setCursor(Qt::PointingHandCursor);
        // The entry is captured by copy, since the row may be replaced while the handler runs. The
        // list is read again at the click, and every equal entry goes: removing "Home" from Home,
        // Cafe, Home leaves Cafe.
        connect(remove, &QToolButton::clicked, this, [entry] {
            QStringList list = NetworkProtection::trusted();
            list.removeAll(entry);
            NetworkProtection::setTrusted(list);
        });
        h->addWidget(remove);
        m_listLayout->addWidget(row);
    }
    m_empty->setText(tr_(QStringLiteral("network_protection.none_trusted")));
    m_empty->setVisible(trusted.isEmpty());
    m_name->setPlaceholderText(tr_(QStringLiteral("network_protection.name_placeholder")));
    // A placeholder is not announced as the field's name: a reader gets it here.
    m_name->setAccessibleName(m_name->placeholderText());
    m_add->setText(tr_(QStringLiteral("network_protection.add")));
    // Needed here as well as in the textChanged handler: a field that starts empty has emitted no
    // change, so the first render is what turns the button off.
    m_add->setEnabled(!m_name->text().trimmed().isEmpty());
}

void TrustedNetworksCard::paintEvent(QPaintEvent *) {
    Theme::paintCard(this);
}

// Running render() again is enough to translate the texts it sets. The switch row is not among
// them: it was given its keys when it was built.
void TrustedNetworksCard::changeEvent(QEvent *e) {
    if (e->type() == QEvent::LanguageChange) render();
    QWidget::changeEvent(e);
}

/*
 * Draws the clients section from the state held in a QueltaClientsFlows object and turns clicks
 * into its flows. Data runs one way: the flows emit changed(), and render() reads the state again
 * and brings the header, the body page, the cards and the busy layer in line with it. Actions run
 * the other way: a button or card signal launches a coroutine on the flows, which come back
 * through the Ui callbacks for toasts and dialogs. The widgets must be built before the first
 * render(), since it uses them without null checks.
 */
#include "pages/quelta_dashboard/quelta_clients_section.h"

#include "i18n/i18n.h"
#include "pages/quelta_dashboard/add_client_dialog.h"
#include "pages/quelta_dashboard/client_card_pro.h"
#include "pages/quelta_dashboard/client_conf_dialog.h"
#include "pages/quelta_dashboard/edit_client_dialog.h"
#include "pages/quelta_dashboard/quelta_clients_flows.h"
#include "pages/quelta_dashboard/quelta_dialog_parts.h"
#include "pages/quelta_dashboard/quelta_ui.h"
#include "utils/button_style.h"
#include "utils/theme.h"
#include "widgets/app_error_banner.h"
#include "widgets/app_lifecycle.h"
#include "widgets/loading_dialog.h"
#include "widgets/spinner.h"
#include "widgets/toast.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {
// Below this width the header's pills and button go on a second line.
constexpr int kClientsNarrowHeader = 520;
// From this width on, two cards per row.
constexpr int kTwoColumns = 600;

// The translucent layer over the section while an add, edit or delete runs:
// a centred spinner, and every click lands here.
class BusyLayer : public QWidget {
public:
    explicit BusyLayer(QWidget *parent) : QWidget(parent) {
        // The layer paints a translucent fill itself, so Qt must not put a background under it.
        setAttribute(Qt::WA_NoSystemBackground);
        auto *v = new QVBoxLayout(this);
        v->addWidget(new Spinner(32, Theme::brand, this), 0, Qt::AlignCenter);
        hide();
    }

protected:
    // Alpha 150 of 255 leaves the content visible at about 40 percent under the white.
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(255, 255, 255, 150));
    }
    // The empty body leaves the press accepted. QWidget's own handler would ignore it, and Qt
    // would then offer it to the parent.
    void mousePressEvent(QMouseEvent *) override {}
};

// Builds a card with a leading widget and a wrapping text, and hands the label back through text
// so that render() can fill it. The box takes ownership of lead, which may therefore be created
// without a parent.
QWidget *infoBox(QWidget *parent, QWidget *lead, QLabel **text) {
    auto *box = VeldraUi::card(parent);
    auto *h = new QHBoxLayout(box);
    h->setContentsMargins(16, 14, 16, 14);
    h->setSpacing(12);
    lead->setParent(box);
    h->addWidget(lead);
    *text = new QLabel(box);
    (*text)->setWordWrap(true);
    (*text)->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(Theme::textGrey)));
    h->addWidget(*text, 1);
    return box;
}
} // namespace

QueltaClientsSection::QueltaClientsSection(qint64 deviceId, std::function<void()> focusSidebar,
                                           QWidget *parent)
    : QWidget(parent), m_deviceId(deviceId), m_focusSidebar(std::move(focusSidebar)) {
    setObjectName(QStringLiteral("queltaClientsSection"));
    QueltaClientsFlows::Ui ui = flowsUi();

    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(14);
    col->addWidget(buildHeader());
    col->addWidget(buildBody(), 1);

    // Created after the header and body, and kept out of the column layout so that it can cover
    // both; its geometry is therefore set by hand in render() and resizeEvent().
    m_busyLayer = new BusyLayer(this);

    m_flows = new QueltaClientsFlows(std::move(ui), this);
    connect(m_flows, &QueltaClientsFlows::changed, this, &QueltaClientsSection::render);
    connect(m_add, &QPushButton::clicked, this, [this] { m_flows->launch(m_flows->_openAddClientModal()); });
    connect(&AppLifecycle::instance(), &AppLifecycle::resumed, this, [this] { m_flows->onResumed(); });
    // The builders leave the labels empty, so this first pass fills in the texts and picks the
    // starting page without waiting for a changed().
    render();
}

// The toasts and dialogs the flows ask this section for.
QueltaClientsFlows::Ui QueltaClientsSection::flowsUi() {
    // The flows are coroutines and may resume after the section is gone, so the callbacks hold a
    // guarded pointer instead of this.
    QPointer<QueltaClientsSection> self(this);
    QueltaClientsFlows::Ui ui;
    ui.toast = [self](const QString &text) {
        if (self) self->showToast(text);
    };
    // Returns the dialog's task instead of awaiting it. The lambda is thus no coroutine itself,
    // and no suspended frame of its own depends on the captures staying alive.
    ui.addDialog = [self]() -> QCoro::Task<std::optional<QueltaClientCreateRequest>> {
        return AddClientDialog::open(self);
    };
    ui.editDialog = [self](QueltaClientRecord record) -> QCoro::Task<std::optional<QJsonObject>> {
        return EditClientDialog::open(self, std::move(record));
    };
    ui.confirmDelete = [self](QueltaClientRecord record) -> QCoro::Task<bool> {
        return QueltaDialogParts::confirmDelete(self, record.vpnClientName);
    };
    ui.withLoading = [self](QString text, std::function<QCoro::Task<void>()> operation) -> QCoro::Task<void> {
        return withLoadingDialog<void>(self, std::move(text), std::move(operation));
    };

    return ui;
}

// Title, subtitle, the two counts and the add button.
QWidget *QueltaClientsSection::buildHeader() {
    auto *header = VeldraUi::card(this);
    auto *hv = new QVBoxLayout(header);
    hv->setContentsMargins(18, 14, 18, 14);
    hv->setSpacing(10);
    auto *titleRow = new QHBoxLayout();
    titleRow->setSpacing(12);
    auto *icon = QueltaUi::iconTile(VeldraUi::server, header);
    titleRow->addWidget(icon);
    auto *texts = new QVBoxLayout();
    texts->setSpacing(2);
    m_title = new QLabel(header);
    Theme::setPointSize(m_title, 14, true);
    m_title->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(Theme::ink)));
    m_subtitle = new QLabel(header);
    m_subtitle->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(Theme::textGrey)));
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);
    titleRow->addLayout(texts, 1);
    // The pills and the button share one widget so that layoutCards() can move them between the
    // title row and a second line as a unit.
    m_headerItems = new QWidget(header);
    auto *items = new QHBoxLayout(m_headerItems);
    items->setContentsMargins(0, 0, 0, 0);
    items->setSpacing(8);
    m_count = QueltaUi::pill(m_headerItems);
    m_connected = QueltaUi::pill(m_headerItems);
    m_add = new QPushButton(m_headerItems);
    m_add->setObjectName(QStringLiteral("addClientButton"));
    m_add->setIcon(Icons::icon(QueltaUi::accountPlus, Qt::white, 18));
    m_add->setCursor(Qt::PointingHandCursor);
    auto addStyle = withFilledFocusRing(ButtonStyle::filled(Theme::brand));
    addStyle.minHeight = 36;
    addStyle.apply(m_add);
    items->addWidget(m_count);
    items->addWidget(m_connected);
    items->addWidget(m_add);
    titleRow->addWidget(m_headerItems);
    // The title row has to stay the first item of this layout: layoutCards() fetches it with
    // itemAt(0).
    hv->addLayout(titleRow);
    return header;
}

// One of loading, error, empty, cards.
QWidget *QueltaClientsSection::buildBody() {
    auto *bodyHost = new QWidget(this);
    m_body = new QStackedLayout(bodyHost);
    auto *spinner = new Spinner(18, Theme::brand);
    m_loadingBox = infoBox(bodyHost, spinner, &m_loadingText);
    m_errorBox = new QWidget(bodyHost);
    auto *ev = new QVBoxLayout(m_errorBox);
    ev->setContentsMargins(0, 0, 0, 0);
    // The banner is later inserted at index 0, above this stretch, which keeps it at the top.
    ev->addStretch(1);
    m_emptyBox = infoBox(bodyHost, Icons::label(Icon::info, Theme::brand, 22), &m_emptyText);
    m_cardsBox = new QWidget(bodyHost);
    m_grid = new QGridLayout(m_cardsBox);
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setSpacing(12);
    // Each box gets a page of its own with a stretch below, so it stays at the top at its natural
    // height instead of filling the body. The stack holds the pages, not the boxes, which is why
    // render() selects parentWidget().
    for (QWidget *w : {m_loadingBox, m_errorBox, m_emptyBox, m_cardsBox}) {
        auto *page = new QWidget(bodyHost);
        auto *pv = new QVBoxLayout(page);
        pv->setContentsMargins(0, 0, 0, 0);
        w->setParent(page);
        pv->addWidget(w);
        pv->addStretch(1);
        m_body->addWidget(page);
    }
    return bodyHost;
}

QueltaClientsSection::~QueltaClientsSection() = default;

void QueltaClientsSection::setShown(bool shown) {
    m_flows->setShown(shown);
}

void QueltaClientsSection::showToast(const QString &text) {
    Toast::show(this, text);
}

// Gives the label as last rendered, a translated phrase and not a bare number.
QString QueltaClientsSection::countText() const {
    return m_count->text();
}

QString QueltaClientsSection::connectedText() const {
    return m_connected->text();
}

// Safe to repeat: it derives everything from the current state, so it serves the first display,
// each changed() and a language change alike.
void QueltaClientsSection::render() {
    const QueltaClientsFlows &s = *m_flows;
    m_title->setText(tr_(QStringLiteral("quelta.clients.title")));
    m_subtitle->setText(tr_(QStringLiteral("quelta.clients.subtitle")));
    m_count->setText(trp_(QStringLiteral("quelta.clients.total_count"), s._clients.size(),
                          {{QStringLiteral("n"), QString::number(s._clients.size())}}));
    QueltaUi::stylePill(m_count, Theme::brand);
    m_connected->setText(trp_(QStringLiteral("quelta.clients.connected_count"), s.connectedCount(),
                              {{QStringLiteral("n"), QString::number(s.connectedCount())}}));
    QueltaUi::stylePill(m_connected, VeldraUi::green);
    m_add->setText(tr_(QStringLiteral("quelta.clients.add_button")));
    m_add->setEnabled(!s._busy);
    m_loadingText->setText(tr_(QStringLiteral("quelta.clients.loading")));
    m_emptyText->setText(tr_(QStringLiteral("quelta.clients.empty")));

    const bool showError = renderErrorBanner(s);
    // Loading wins over an error, an error over the empty note, and that over the cards. With five
    // clients and an error set, the error page shows and the cards stay hidden behind it.
    QWidget *page = m_cardsBox;
    if (s._loading)
        page = m_loadingBox;
    else if (showError)
        page = m_errorBox;
    else if (s._clients.isEmpty())
        page = m_emptyBox;
    m_body->setCurrentWidget(page->parentWidget());

    // Runs whichever page is showing, so the cards already match the list when their page comes
    // up.
    renderCards(s);

    m_busyLayer->setGeometry(rect());
    m_busyLayer->setVisible(s._busy);
    if (s._busy) m_busyLayer->raise();
}

// The error banner, when there is an error to show; tells whether there is.
bool QueltaClientsSection::renderErrorBanner(const QueltaClientsFlows &s) {
    // The banner is rebuilt when its text or its retry's presence changes.
    const bool showError = !s._loading && s._errorText.has_value();
    // No retry is offered while an operation runs. If _busy turns true under a banner that has a
    // retry button, the two sides below differ and the banner is rebuilt without one.
    const bool wantRetry = !s._busy;
    if (showError && (!m_banner || m_banner->message() != *s._errorText ||
                      (m_banner->retryButton() != nullptr) != wantRetry)) {
        if (m_banner) {
            // Hidden at once because deleteLater() waits for the event loop, and the old banner
            // would otherwise show beside the new one. Deletion is deferred because this code can
            // be reached from the banner's own buttons.
            m_banner->hide();
            m_banner->deleteLater();
        }
        QPointer<QueltaClientsFlows> flows(m_flows);
        m_banner = new AppErrorBanner(
            *s._errorText, AppAlertSeverity::error,
            wantRetry ? std::function<void()>([flows] {
                if (flows) flows->launch(flows->_loadClients());
            })
                      : std::function<void()>(),
            [flows] {
                if (flows) flows->clearError();
            },
            m_errorBox);
        static_cast<QVBoxLayout *>(m_errorBox->layout())->insertWidget(0, m_banner);
    } else if (!showError && m_banner) {
        m_banner->hide();
        m_banner->deleteLater();
        // The old object lives on until the event loop deletes it; clearing the pointer makes the
        // next error build a new banner instead of reading this one.
        m_banner = nullptr;
    }

    return showError;
}

// Cards are matched to clients by position, not by id: card i shows whichever client is at i now.
// Cards are added and removed at the end alone, so going from three clients to two drops card 2
// and refills cards 0 and 1.
void QueltaClientsSection::renderCards(const QueltaClientsFlows &s) {
    // Cards are kept and re-rendered, so the focus stays where it was.
    const int n = int(s._clients.size());
    bool relayout = false;
    while (m_cards.size() > n) {
        delete m_cards.takeLast();
        relayout = true;
    }
    while (m_cards.size() < n) {
        auto *card = new ClientCardPro(m_cardsBox);
        // Taken before the append, so it equals the card's place in m_cards and in the client
        // list. It stays right because cards never change places.
        const int index = int(m_cards.size());
        // The record is read at the click, not captured here, since a later render may give this
        // card another client.
        connect(card, &ClientCardPro::toggleRequested, this,
                [this, card] { m_flows->launch(m_flows->_toggleConnection(card->record())); });
        connect(card, &ClientCardPro::editRequested, this,
                [this, index] { m_flows->launch(m_flows->_openEditClientModal(index)); });
        connect(card, &ClientCardPro::deleteRequested, this,
                [this, index] { m_flows->launch(m_flows->_confirmDelete(index)); });
        connect(card, &ClientCardPro::phoneRequested, this,
                [this, card] { m_flows->launch(ClientConfDialog::open(this, card->record())); });
        connect(card, &ClientCardPro::focusSidebarRequested, this, [this] {
            if (m_focusSidebar) m_focusSidebar();
        });
        m_cards.append(card);
        relayout = true;
    }
    for (int i = 0; i < n; ++i) {
        const auto &record = s._clients.at(i);
        // Two levels of optional keep two cases apart: an empty outer value means there is no
        // entry for this client, while an empty inner one is an entry that holds no number.
        const auto latency = s._latencies.constFind(record.id);
        m_cards[i]->render(record, s._viewOf(record), s.cardBusy(record.id), s._busy,
                           latency == s._latencies.constEnd() ? std::nullopt
                                                              : std::optional<std::optional<int>>(*latency));
    }
    // Zero matches neither possible column count, so layoutCards() is forced to place the cards
    // again.
    if (relayout) m_columns = 0;
    layoutCards();
}

// Adapts to the width in two steps: at 600 there are two columns, at 599 one, and the header items
// drop to a second line at 519. The cards are placed again only when the column count differs, so
// most resizes leave the grid alone.
void QueltaClientsSection::layoutCards() {
    const int columns = width() >= kTwoColumns ? 2 : 1;
    if (columns != m_columns) {
        m_columns = columns;
        // All cards leave the grid before any is placed, so no old cell remains. Card 3 then goes
        // to row 1, column 1 with two columns, or to row 3, column 0 with one.
        for (ClientCardPro *card : m_cards)
            m_grid->removeWidget(card);
        for (int i = 0; i < m_cards.size(); ++i)
            m_grid->addWidget(m_cards[i], i / columns, i % columns);
        // Equal halves: a lone last card keeps an empty half beside it.
        for (int c = 0; c < 2; ++c)
            m_grid->setColumnStretch(c, c < columns ? 1 : 0);
    }
    const bool narrow = width() < kClientsNarrowHeader;
    if (auto *header = m_headerItems->parentWidget()) {
        auto *hv = static_cast<QVBoxLayout *>(header->layout());
        auto *titleRow = static_cast<QHBoxLayout *>(hv->itemAt(0)->layout());
        // The layout itself records where the items are, as indexOf() gives -1 once they have left
        // the row. Nothing moves unless the width has crossed the limit.
        const bool inTitleRow = titleRow->indexOf(m_headerItems) >= 0;
        if (narrow && inTitleRow) {
            titleRow->removeWidget(m_headerItems);
            hv->addWidget(m_headerItems, 0, Qt::AlignLeft);
        } else if (!narrow && !inTitleRow) {
            hv->removeWidget(m_headerItems);
            titleRow->addWidget(m_headerItems);
        }
    }
}

void QueltaClientsSection::resizeEvent(QResizeEvent *e) {
    QWidget::resizeEvent(e);
    layoutCards();
    m_busyLayer->setGeometry(rect());
}

void QueltaClientsSection::changeEvent(QEvent *e) {
    // The builders set no texts, so a render is enough to translate the section.
    if (e->type() == QEvent::LanguageChange) render();
    QWidget::changeEvent(e);
}

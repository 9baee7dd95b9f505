/*
 * Draws the home section from a dashboard state handed to render(), keeping no copy of it. The
 * banner's buttons only emit signals; what they lead to comes back as a later render(). The width
 * alone decides how the two panels are arranged.
 */
#include "pages/quelta_dashboard/quelta_home_section.h"

#include "dashboard/protection_check_dialog.h"
#include "pages/quelta_dashboard/connected_users_pro.h"
#include "pages/quelta_dashboard/system_status_compact.h"
#include "widgets/app_error_banner.h"

#include <QBoxLayout>
#include <QResizeEvent>

namespace {
constexpr int kHomeSideBySide = 980;
}

QueltaHomeSection::QueltaHomeSection(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("queltaHomeSection"));
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(14);
    // The slot keeps the banner's place at the top of the column while banners are replaced.
    m_bannerSlot = new QWidget(this);
    auto *slot = new QVBoxLayout(m_bannerSlot);
    slot->setContentsMargins(0, 0, 0, 0);
    m_bannerSlot->hide();
    col->addWidget(m_bannerSlot);
    m_check = makeProtectionCheckButton(this);
    col->addWidget(m_check, 0, Qt::AlignLeft);
    m_panels = new QBoxLayout(QBoxLayout::TopToBottom);
    m_panels->setSpacing(14);
    m_status = new SystemStatusCompact(this);
    m_users = new ConnectedUsersPro(this);
    m_panels->addWidget(m_status, 4);
    m_panels->addWidget(m_users, 6);
    col->addLayout(m_panels);
    col->addStretch(1);
}

bool QueltaHomeSection::sideBySide() const {
    return m_panels->direction() == QBoxLayout::LeftToRight;
}

void QueltaHomeSection::render(const QueltaDashboardState &s) {
    m_check->setVisible(s._tunnelConnected);
    m_status->render(s._systemStatus);
    m_users->render(s._connectedUsers);
    // The banner: its retry is there only while no visible load runs.
    const bool wantRetry = !s._homeLoading;
    // An equal banner is kept. When a retry starts loading with the same message, wantRetry turns
    // false while the old banner still has its button, so a new one without it is built.
    if (s._homeError && (!m_banner || m_banner->message() != *s._homeError ||
                         (m_banner->retryButton() != nullptr) != wantRetry)) {
        // render() may run inside a click on this very banner, so deletion waits for the event
        // loop; hiding it first keeps the old and new banners from showing together.
        if (m_banner) {
            m_banner->hide();
            m_banner->deleteLater();
        }
        m_banner = new AppErrorBanner(
            *s._homeError, AppAlertSeverity::error,
            wantRetry ? std::function<void()>([this] { emit retryPressed(); }) : std::function<void()>(),
            [this] { emit closeErrorPressed(); }, m_bannerSlot);
        m_bannerSlot->layout()->addWidget(m_banner);
    } else if (!s._homeError && m_banner) {
        m_banner->hide();
        m_banner->deleteLater();
        m_banner = nullptr;
    }
    m_bannerSlot->setVisible(s._homeError.has_value());
}

void QueltaHomeSection::resizeEvent(QResizeEvent *e) {
    QWidget::resizeEvent(e);
    // 979 px stacks the panels, 980 px puts them side by side.
    m_panels->setDirection(e->size().width() >= kHomeSideBySide ? QBoxLayout::LeftToRight
                                                                : QBoxLayout::TopToBottom);
}

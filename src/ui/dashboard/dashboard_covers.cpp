/*
 * Two widgets are laid over a frame and switched by a single render() call, which takes the whole
 * state each time; this object keeps no copy of it. The overlay's button presses come back as
 * signals, so the owner decides what a retry or a disconnect does.
 */
#include "dashboard/dashboard_covers.h"

#include "widgets/branded_loader.h"
#include "widgets/no_internet_overlay.h"

#include <QEvent>
#include <QVBoxLayout>

DashboardCovers::DashboardCovers(QWidget *frame) : QObject(frame), m_frame(frame) {
    m_cover = new QWidget(frame);
    m_cover->setObjectName(QStringLiteral("veldraSectionCover"));
    m_cover->setAttribute(Qt::WA_StyledBackground);
    m_cover->setStyleSheet(QStringLiteral("#veldraSectionCover { background: white; }"));
    auto *l = new QVBoxLayout(m_cover);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(new BrandedLoader(false, m_cover));
    m_cover->hide();
    m_overlay = new NoInternetOverlay(frame);
    frame->installEventFilter(this);
}

bool DashboardCovers::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_frame && event->type() == QEvent::Resize) m_cover->setGeometry(m_frame->rect());
    // False lets the frame go on handling its own resize.
    return false;
}

void DashboardCovers::render(bool loading, bool overlayVisible, bool retrying, bool offerDisconnect,
                             bool disconnecting, const QString &disconnectLabelKey) {
    m_cover->setGeometry(m_frame->rect());
    m_cover->setVisible(loading);
    // The loader is raised before the overlay, so the overlay ends on top when both are shown.
    if (loading) m_cover->raise();

    NoInternetOverlay::Params p;
    p.visible = overlayVisible;
    p.onRetry = [this] { emit retryPressed(); };
    p.retrying = retrying;
    if (offerDisconnect) p.onDisconnectVpn = [this] { emit disconnectPressed(); };
    p.disconnecting = disconnecting;
    p.disconnectLabelKey = disconnectLabelKey;
    m_overlay->setParams(p);
    if (p.visible) m_overlay->raise();
}

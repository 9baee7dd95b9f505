/*
 * Arranges the home section's cards in two columns of equal stretch, creating them once in the
 * constructor and redrawing them from one shared state on each render.
 */
#include "pages/veldra_dashboard/veldra_home_section.h"

#include "dashboard/throughput_card.h"
#include "pages/veldra_dashboard/veldra_countries_card.h"
#include "pages/veldra_dashboard/veldra_message_box.h"
#include "pages/veldra_dashboard/veldra_stats_card.h"
#include "pages/veldra_dashboard/veldra_status_card.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QVBoxLayout>

VeldraHomeSection::VeldraHomeSection(QWidget *parent) : QWidget(parent) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(20, 20, 20, 20);
    row->setSpacing(18);
    auto *left = new QVBoxLayout();
    left->setSpacing(14);
    m_message = new VeldraMessageBox(this);
    m_status = new VeldraStatusCard(this);
    m_stats = new VeldraStatsCard(this);
    left->addWidget(m_message);
    left->addWidget(m_status);
    left->addWidget(m_stats);
    m_throughput = ThroughputCard::make(this);
    left->addWidget(m_throughput);
    // Takes the spare height, so the cards stay packed at the top of the column.
    left->addStretch(1);
    row->addLayout(left, 1);
    auto *right = new QVBoxLayout();
    m_countries = new VeldraCountriesCard(this);
    right->addWidget(m_countries);
    right->addStretch(1);
    row->addLayout(right, 1);
}

void VeldraHomeSection::render(const VeldraDashboardState &s) {
    m_message->render(s);
    m_status->render(s);
    m_stats->render(s);
    // This card gets no state, only its visibility: it is shown while the status is connected.
    m_throughput->setVisible(s._isConnected());
    m_countries->render(s);
}

/*
 * Puts a new chart into a styled card; the card owns the chart, so the pointer given back through
 * `chart` is good only while the card lives.
 */
#include "dashboard/throughput_card.h"

#include "dashboard/veldra_ui.h"
#include "widgets/throughput_chart.h"

#include <QVBoxLayout>

QFrame *ThroughputCard::make(QWidget *parent, ThroughputChart **chart) {
    QFrame *card = VeldraUi::card(parent);
    card->setProperty("throughputCard", true);
    auto *v = new QVBoxLayout(card);
    v->setContentsMargins(16, 12, 16, 10);
    auto *c = new ThroughputChart(card);
    v->addWidget(c);
    if (chart) *chart = c;
    return card;
}

/*
 * Declares a card whose four labels are created once by the constructor and refilled by each
 * render, so render can run any number of times.
 */
#pragma once

#include "pages/veldra_dashboard/veldra_dashboard_state.h"

#include <QFrame>

class QLabel;

// Latency and the session's data, one row.
class VeldraStatsCard : public QFrame {
    Q_OBJECT
public:
    explicit VeldraStatsCard(QWidget *parent = nullptr);
    void render(const VeldraDashboardState &s);
    QLabel *latencyValue() const { return m_latencyValue; }
    QLabel *sessionValue() const { return m_sessionValue; }

private:
    QLabel *m_latencyLabel, *m_latencyValue;
    QLabel *m_sessionLabel, *m_sessionValue;
};

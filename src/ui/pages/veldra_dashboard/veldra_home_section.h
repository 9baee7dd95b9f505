/*
 * Declares the widget that groups the home section's cards, passes the dashboard state on to them
 * in render and hands out pointers to them.
 */
#pragma once

#include "pages/veldra_dashboard/veldra_dashboard_state.h"

#include <QWidget>

class VeldraMessageBox;
class VeldraStatusCard;
class VeldraStatsCard;
class VeldraCountriesCard;
class QFrame;

// Two columns: message box, status and statistics on the left; countries on
// the right.
class VeldraHomeSection : public QWidget {
    Q_OBJECT
public:
    explicit VeldraHomeSection(QWidget *parent = nullptr);
    void render(const VeldraDashboardState &s);

    // The cards belong to this widget through Qt's parent ownership and die with it, so a caller
    // must not delete them or keep a pointer longer.
    VeldraMessageBox *messageBox() const { return m_message; }
    VeldraStatusCard *statusCard() const { return m_status; }
    VeldraStatsCard *statsCard() const { return m_stats; }
    VeldraCountriesCard *countriesCard() const { return m_countries; }
    QFrame *throughputCard() const { return m_throughput; }

private:
    VeldraMessageBox *m_message;
    VeldraStatusCard *m_status;
    VeldraStatsCard *m_stats;
    VeldraCountriesCard *m_countries;
    QFrame *m_throughput;
};

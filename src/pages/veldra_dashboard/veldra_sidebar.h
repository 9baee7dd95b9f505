#pragma once

#include "pages/veldra_dashboard/veldra_dashboard_state.h"

#include <QWidget>

class QToolButton;

// The narrow dark column of section buttons; the shown section is highlighted.
class VeldraSidebar : public QWidget {
    Q_OBJECT
public:
    explicit VeldraSidebar(QWidget *parent = nullptr);
    void render(const VeldraDashboardState &s);
    // Highlights `current` (and refreshes the tooltips' language).
    void setCurrent(VeldraSection current);
    QToolButton *button(VeldraSection section) const;

signals:
    void selected(VeldraSection section);

private:
    QList<QPair<VeldraSection, QToolButton *>> m_buttons;
};

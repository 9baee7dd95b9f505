#pragma once

#include "pages/veldra_dashboard/veldra_dashboard_state.h"
#include "widgets/icons.h"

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

    // The same column for another plan's sections, by position: each entry's
    // glyph and tooltip key; `width` in pixels.
    struct Entry {
        Icon icon;
        QString tooltipKey;
    };
    VeldraSidebar(const QList<Entry> &entries, int width, QWidget *parent = nullptr);
    // Highlights the entry at `index`.
    void renderSelected(int index);
    QToolButton *buttonAt(int index) const { return m_buttons.value(index).second; }

signals:
    void selected(VeldraSection section);
    void selectedIndex(int index);

private:
    QList<QPair<VeldraSection, QToolButton *>> m_buttons;
    QList<Entry> m_entries;
};

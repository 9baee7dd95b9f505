#pragma once

#include "widgets/icons.h"

#include <QList>
#include <QString>
#include <QWidget>

class QToolButton;

// The narrow dark column of a dashboard's section buttons, one per section
// in order; the shown section is highlighted. Each button carries its
// section's translated title as tooltip and accessible name, in the current
// language.
class DashboardSidebar : public QWidget {
    Q_OBJECT
public:
    // One section's glyph and the translation key of its title.
    struct Entry {
        Icon icon;
        QString tooltipKey;
    };
    // `width` in pixels.
    DashboardSidebar(const QList<Entry> &entries, int width, QWidget *parent = nullptr);
    // Highlights the entry at `index`.
    void renderSelected(int index);
    QToolButton *buttonAt(int index) const { return m_buttons.value(index); }

signals:
    void selectedIndex(int index);

protected:
    void changeEvent(QEvent *e) override;

private:
    void retranslate();

    QList<QToolButton *> m_buttons;
    QList<Entry> m_entries;
};

#pragma once

#include <QCoroTask>
#include <QString>
#include <QWidget>

class Spinner;
class ToggleSwitch;

// The "start with the system" row of the plans' settings sections: its
// switch shows what the section read from `AutoStartService`, and a click
// changes it, one change at a time: the spinner turns while it is saved, a
// flip meanwhile is ignored (the switch goes back to what it shows), and a
// change that fails puts the switch back and is logged under the section's
// tag.
class AutoStartRow : public QWidget {
    Q_OBJECT
public:
    AutoStartRow(QString logTag, QWidget *parent);

    // What the system says, as the section's load read it.
    void setAutoStart(bool on);
    QCoro::Task<void> _toggleAutoStart(bool value);

    bool autoStart() const { return _autoStart; }
    bool busy() const { return _busy; }
    ToggleSwitch *toggle() const { return m_switch; }

private:
    void render();

    bool _autoStart = false;
    bool _busy = false;
    QString m_logTag;
    ToggleSwitch *m_switch;
    Spinner *m_spinner;
};

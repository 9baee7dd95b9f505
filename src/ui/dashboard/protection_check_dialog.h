#pragma once

#include "tunnel/protection_check.h"

#include <QDialog>
#include <QList>

class BusyButton;
class QLabel;
class QPushButton;
class QVBoxLayout;

// "Check my protection": runs the measurements (ProtectionCheck) as soon as
// it opens and lists them, a tick or a cross each, with what was measured.
// Opened with show(), never exec(); "Check again" measures anew.
class ProtectionCheckDialog : public QDialog {
    Q_OBJECT
public:
    explicit ProtectionCheckDialog(QWidget *parent = nullptr);

    // Measures (again); the list shows a spinner's text meanwhile.
    void check();
    void render(const QList<ProtectionRow> &rows);

    bool checking() const { return m_checking; }
    // The rows as shown: one widget per row, its objectName "row_KEY", its
    // property "verdict" "pass", "fail" or "info".
    QList<QWidget *> rowWidgets() const { return m_rowWidgets; }
    BusyButton *againButton() const { return m_again; }
    QPushButton *closeButton() const { return m_close; }

signals:
    // Every finished check (tests wait for it).
    void checked();

private:
    QLabel *m_summary;
    QVBoxLayout *m_rows;
    QList<QWidget *> m_rowWidgets;
    BusyButton *m_again;
    QPushButton *m_close;
    bool m_checking = false;
};

// The dashboards' action: a button that opens the check (one window at a
// time; a second press raises it). The dashboards show it while connected.
QPushButton *makeProtectionCheckButton(QWidget *parent);

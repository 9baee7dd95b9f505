#pragma once

#include "pages/veldra_dashboard/veldra_dashboard_state.h"

#include <QFrame>

class QLabel;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
class Spinner;

// One country: flag, name, and at the end a spinner (being connected), a
// lock (blocked), a check-mark (current) or an arrow.
class VeldraCountryRow : public QFrame {
    Q_OBJECT
public:
    VeldraCountryRow(const CountryItem &country, QWidget *parent = nullptr);
    void render(const VeldraDashboardState &s);
    const CountryItem &country() const { return m_country; }
    // What the end of the row shows: "spinner", "lock", "check" or "arrow".
    QString trailing() const { return m_trailingKind; }

signals:
    void tapped(const CountryItem &country);

protected:
    void mouseReleaseEvent(QMouseEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;

private:
    CountryItem m_country;
    QLabel *m_name;
    QLabel *m_trailing;
    Spinner *m_spinner;
    QString m_trailingKind;
};

// The country list: header with reload, available countries first, then the
// blocked ones; an empty notice when there is nothing to show.
class VeldraCountriesCard : public QFrame {
    Q_OBJECT
public:
    explicit VeldraCountriesCard(QWidget *parent = nullptr);
    void render(const VeldraDashboardState &s);
    QList<VeldraCountryRow *> rows() const { return m_rows; }
    QToolButton *reloadButton() const { return m_reload; }
    QWidget *emptyNotice() const { return m_empty; }

signals:
    void countryTapped(const CountryItem &country);
    void reloadPressed();

private:
    QLabel *m_title;
    Spinner *m_spinner;
    QToolButton *m_reload;
    QScrollArea *m_list;
    QWidget *m_listBody;
    QVBoxLayout *m_listLayout;
    QWidget *m_empty;
    QLabel *m_emptyText;
    QList<VeldraCountryRow *> m_rows;
    QList<CountryItem> m_shown;
};

#pragma once

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <optional>

class InvitedDashboardFlows;
class QFrame;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QToolButton;
class Spinner;
class ToggleSwitch;

// The invited dashboard's home section: the error banner, the status pill
// with the round connect/stop button, the address card, three figure cards
// and the split-tunnel switch. A view of InvitedDashboardFlows: while it
// exists the flows' home section is shown (created anew at each showing).
class InvitedHomeSection : public QWidget {
    Q_OBJECT
public:
    explicit InvitedHomeSection(InvitedDashboardFlows *flows, QWidget *parent = nullptr);
    ~InvitedHomeSection() override;

    // Green up to 80 ms, amber to 180 ms, red above, grey without a value.
    static QColor latencyColour(std::optional<int> ms);

    QPushButton *mainButton() const { return m_main; }
    QToolButton *refreshButton() const { return m_refresh; }
    ToggleSwitch *splitSwitch() const { return m_split; }
    QFrame *throughputCard() const { return m_throughput; }
    QToolButton *errorCloseButton() const { return m_errorClose; }
    QLabel *statusPill() const { return m_pill; }
    QLabel *addressLabel() const { return m_address; }
    QLabel *errorLabel() const { return m_errorText; }
    QLabel *noticeLabel() const { return m_noticeText; }
    QLabel *figure(int index) const { return m_figures.value(index); }

protected:
    void changeEvent(QEvent *e) override;

private:
    void build();
    QWidget *buildErrorBanner();
    QWidget *buildOverlapNotice();
    QWidget *buildMainCard();
    QWidget *buildAddressCard();
    QHBoxLayout *buildFigures();
    QWidget *buildSplitCard();
    void render();

    QPointer<InvitedDashboardFlows> m_flows;
    QWidget *m_error = nullptr;
    QLabel *m_errorText = nullptr;
    QToolButton *m_errorClose = nullptr;
    QWidget *m_notice = nullptr;
    QLabel *m_noticeText = nullptr;
    QLabel *m_pill = nullptr;
    QPushButton *m_main = nullptr;
    QPushButton *m_check = nullptr; // opens the protection check while connected
    Spinner *m_ring = nullptr;
    QLabel *m_addressIcon = nullptr;
    QLabel *m_addressTitle = nullptr;
    QLabel *m_address = nullptr;
    Spinner *m_addressSpinner = nullptr;
    QToolButton *m_refresh = nullptr;
    QList<QLabel *> m_figureTitles;
    QList<QLabel *> m_figures;
    ToggleSwitch *m_split = nullptr;
    QFrame *m_throughput = nullptr;
};

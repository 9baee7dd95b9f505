#pragma once

#include "pages/quelta_dashboard/quelta_clients_flows.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class AppErrorBanner;
class ClientCardPro;
class QGridLayout;
class QLabel;
class QPushButton;
class QStackedLayout;

// The clients section of the Quelta dashboard: header (title, counts, "add"),
// then the loading box, the error banner, the empty box or the cards, two per
// row on a wide body. It renders QueltaClientsFlows' state and forwards the
// user's taps; the dialogs it opens are the flows' requests.
class QueltaClientsSection : public QWidget {
    Q_OBJECT
public:
    // `deviceId` is the Quelta device number; `focusSidebar` moves the focus
    // back to the dashboard's sidebar.
    QueltaClientsSection(qint64 deviceId, std::function<void()> focusSidebar, QWidget *parent = nullptr);
    ~QueltaClientsSection() override;

    QueltaClientsFlows *flows() const { return m_flows; }
    // The section is shown (timers run) or hidden (they stop).
    void setShown(bool shown);

    QList<ClientCardPro *> cards() const { return m_cards; }
    QPushButton *addButton() const { return m_add; }
    AppErrorBanner *errorBanner() const { return m_banner; }
    QWidget *busyLayer() const { return m_busyLayer; }
    QString countText() const;
    QString connectedText() const;
    int columns() const { return m_columns; }

protected:
    void resizeEvent(QResizeEvent *e) override;
    void changeEvent(QEvent *e) override;

private:
    QueltaClientsFlows::Ui flowsUi();
    QWidget *buildHeader();
    QWidget *buildBody();
    void render();
    bool renderErrorBanner(const QueltaClientsFlows &s);
    void renderCards(const QueltaClientsFlows &s);
    void layoutCards();
    void showToast(const QString &text);

    qint64 m_deviceId;
    std::function<void()> m_focusSidebar;
    QueltaClientsFlows *m_flows;
    QLabel *m_title;
    QLabel *m_subtitle;
    QLabel *m_count;
    QLabel *m_connected;
    QPushButton *m_add;
    QWidget *m_headerItems;
    QStackedLayout *m_body;
    QWidget *m_loadingBox;
    QLabel *m_loadingText;
    QWidget *m_errorBox;
    AppErrorBanner *m_banner = nullptr;
    QWidget *m_emptyBox;
    QLabel *m_emptyText;
    QWidget *m_cardsBox;
    QGridLayout *m_grid;
    QList<ClientCardPro *> m_cards;
    int m_columns = 0;
    QWidget *m_busyLayer;
};

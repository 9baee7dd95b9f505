#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class BusyButton;
class QLabel;

// Laid over a dashboard when the internet is gone: a black layer at 35 % that
// takes all input, with a centred card (no-wifi icon, title, text) and the
// buttons "disconnect VPN" (only when `onDisconnectVpn` is given) and "retry",
// sharing the row's width. Hidden while `visible` is false.
class NoInternetOverlay : public QWidget {
    Q_OBJECT
public:
    struct Params {
        bool visible = false;
        std::function<void()> onRetry;
        bool retrying = false;
        std::function<void()> onDisconnectVpn; // empty: no disconnect button
        bool disconnecting = false;
        // The disconnect button's label (a translation key): each plan names
        // its own.
        QString disconnectLabelKey = QStringLiteral("common.disconnect_vpn");
    };
    // Covers `parent` entirely and follows its size.
    explicit NoInternetOverlay(QWidget *parent);
    void setParams(Params params);
    const Params &params() const { return m_params; }

    BusyButton *retryButton() const { return m_retry; }
    BusyButton *disconnectButton() const { return m_disconnect; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;

private:
    Params m_params;
    BusyButton *m_retry;
    BusyButton *m_disconnect;
};

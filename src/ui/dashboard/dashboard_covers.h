#pragma once

#include <QString>
#include <QWidget>

class BrandedLoader;
class NoInternetOverlay;

// What is drawn over the dashboard's frame: the white cover with the loader
// after a section change (and until the user-data section has loaded), and
// the no-internet overlay.
class DashboardCovers : public QObject {
    Q_OBJECT
public:
    // Both covers lie over `frame` and follow its size.
    explicit DashboardCovers(QWidget *frame);
    // `disconnectLabelKey` names the overlay's disconnect button.
    void render(bool loading, bool overlayVisible, bool retrying, bool offerDisconnect, bool disconnecting,
                const QString &disconnectLabelKey = QStringLiteral("common.disconnect_vpn"));

    QWidget *loaderCover() const { return m_cover; }
    NoInternetOverlay *overlay() const { return m_overlay; }

signals:
    void retryPressed();
    void disconnectPressed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_frame;
    QWidget *m_cover;
    NoInternetOverlay *m_overlay;
};

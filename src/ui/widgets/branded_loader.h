#pragma once

#include <QPixmap>
#include <QWidget>

#include <memory>

// The loader shown while something starts: the world map behind, the logo and
// the brand word "Quelta." in the middle, and a thin indeterminate bar
// (220 × 3, brand colour on 0xFFD7EFF4) below. Full screen it is a white page
// of its own; otherwise it is laid into (over) the caller's screen.
class BrandedLoader : public QWidget {
    Q_OBJECT
public:
    explicit BrandedLoader(bool fullScreen = true, QWidget *parent = nullptr);
    ~BrandedLoader() override;
    bool fullScreen() const { return m_fullScreen; }
    // Whether the map picture is in memory: only while some loader is seen.
    static bool mapInMemory();
    // Its pictures (packaged PNG files).
    static QString logoPath() { return QStringLiteral(":/assets/logo/logo1.png"); }
    static QString mapPath() { return QStringLiteral(":/assets/logo/world_map.png"); }

protected:
    void paintEvent(QPaintEvent *e) override;
    void showEvent(QShowEvent *e) override;
    void hideEvent(QHideEvent *e) override;

private:
    struct Backdrop;
    bool m_fullScreen;
    std::shared_ptr<const Backdrop> m_backdrop; // held while shown
    QPixmap m_drawn;                            // the map as drawn at the current size, when it is scaled
};

// The thin indeterminate progress bar of the loader.
class IndeterminateBar : public QWidget {
    Q_OBJECT
public:
    explicit IndeterminateBar(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *e) override;
    void showEvent(QShowEvent *e) override;
    void hideEvent(QHideEvent *e) override;

private:
    // Where the bar is now, between 0 and 1.42 (its left edge at
    // (phase - 0.4) × width).
    static qreal phase();
    class QTimer *m_timer;
};

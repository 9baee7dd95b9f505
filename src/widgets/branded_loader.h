#pragma once

#include <QWidget>

// The loader shown while something starts: the world map behind, the logo and
// the brand word "Quelta." in the middle, and a thin indeterminate bar
// (220 × 3, brand colour on 0xFFD7EFF4) below. Full screen it is a white page
// of its own; otherwise it is laid into (over) the caller's screen.
class BrandedLoader : public QWidget {
    Q_OBJECT
public:
    explicit BrandedLoader(bool fullScreen = true, QWidget *parent = nullptr);
    bool fullScreen() const { return m_fullScreen; }

protected:
    void paintEvent(QPaintEvent *e) override;

private:
    bool m_fullScreen;
    QPixmap m_map;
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
    class QTimer *m_timer;
    qreal m_phase = 0;
};

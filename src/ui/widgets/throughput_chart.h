#pragma once

#include "core/observable.h"

#include <QTimer>
#include <QWidget>

// The session's download and upload over the last minutes, drawn here from
// ThroughputHistory: two lines on a scale that follows the highest rate,
// the latest rates above them. It repaints only when a new reading arrives
// and only while it is on screen; it has no timer of its own unless it is
// asked to read the counters itself (a dashboard that does not read them),
// and that timer runs only while the chart is shown.
class ThroughputChart : public QWidget {
    Q_OBJECT
public:
    explicit ThroughputChart(QWidget *parent = nullptr);

    // Reads the tunnel's counters every `Durations::statsTick` while shown.
    void setReadsCounters(bool on);
    bool reading() const { return m_poll.isActive(); }
    // "1.5 MB/s"
    static QString formatRate(double bytesPerSecond);
    // Repaints since creation (tests: none while hidden).
    int paints() const { return m_paints; }

    QSize sizeHint() const override { return {360, 150}; }
    QSize minimumSizeHint() const override { return {200, 120}; }

protected:
    void paintEvent(QPaintEvent *) override;
    void showEvent(QShowEvent *e) override;
    void hideEvent(QHideEvent *e) override;

private:
    void readCounters();

    Subscription m_sub;
    QTimer m_poll;
    bool m_readsCounters = false;
    int m_paints = 0;
};

#pragma once

#include "quelta/quelta_records.h"

#include <QFrame>

#include <optional>

class QGridLayout;
class QLabel;

// The server's health: title, an "online" badge (or "—" before the first
// answer) and five metrics — load, uptime, memory, CPU temperature, and the
// public address across a whole row. Three columns from 760 px, else two.
class SystemStatusCompact : public QFrame {
    Q_OBJECT
public:
    explicit SystemStatusCompact(QWidget *parent = nullptr);
    void render(const std::optional<QueltaSystemStatus> &status);

    QString badgeText() const;
    // The value shown for the metric of `labelKey` (tests).
    QString valueOf(const QString &labelKey) const;
    int columns() const { return m_columns; }

protected:
    void resizeEvent(QResizeEvent *e) override;

private:
    struct Metric {
        QString key;
        QWidget *tile;
        QLabel *label;
        QLabel *value;
    };
    void layoutMetrics();

    QLabel *m_title;
    QLabel *m_badge;
    QGridLayout *m_grid;
    QList<Metric> m_metrics;
    int m_columns = 0;
};

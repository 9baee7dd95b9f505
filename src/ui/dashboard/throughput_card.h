#pragma once

class QFrame;
class QWidget;
class ThroughputChart;

// The session's throughput chart in a dashboard card (the dashboards show it
// while the tunnel is up).
namespace ThroughputCard {
QFrame *make(QWidget *parent, ThroughputChart **chart = nullptr);
} // namespace ThroughputCard

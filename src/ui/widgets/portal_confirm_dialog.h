#pragma once

#include <QCoroTask>

class QWidget;

// Asks before the browser opens the billing pages: an open-in-browser icon,
// title, body, "cancel" (no) and "confirm" (yes). Dismissing counts as no.
// The caller checks its own guard after the wait.
QCoro::Task<bool> confirmPortalDialog(QWidget *context);

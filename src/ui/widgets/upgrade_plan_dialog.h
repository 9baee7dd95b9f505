#pragma once

#include <QCoroTask>
#include <QString>

class QWidget;

// Offers the web site's plans page when the user picks something the plan
// does not include. Ends when the dialog closes.
QCoro::Task<void> showUpgradePlanDialog(QWidget *context, QString country);

#pragma once

#include "widgets/busy_button.h"

#include <QCoroTask>

// Full-width button (44 high, brand colour) that, after a confirmation, opens
// the web site's sign-in page with a one-time portal token so the user lands
// signed in on the billing pages.
class BillingPortalButton : public BusyButton {
    Q_OBJECT
public:
    explicit BillingPortalButton(QWidget *parent = nullptr);
    QCoro::Task<void> _open();
};

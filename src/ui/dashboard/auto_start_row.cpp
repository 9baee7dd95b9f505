/*
 * A click runs one coroutine: it puts the new value and the busy flag into the row's state, draws
 * them, awaits AutoStartService and draws again with the result. Switch and spinner are set from
 * _autoStart and _busy in render(), so a change to either field needs a render() after it.
 */
#include "dashboard/auto_start_row.h"

#include "core/async.h"
#include "dashboard/veldra_ui.h"
#include "support/app_log_service.h"
#include "system/auto_start_service.h"
#include "utils/theme.h"
#include "widgets/settings_rows.h"
#include "widgets/spinner.h"
#include "widgets/toggle_switch.h"

#include <QPointer>

AutoStartRow::AutoStartRow(QString logTag, QWidget *parent)
    : QWidget(parent), m_logTag(std::move(logTag)), m_switch(new ToggleSwitch(Theme::brand, this)),
      m_spinner(new Spinner(18, Theme::brand)) {
    m_switch->setObjectName(QStringLiteral("autoStartSwitch"));
    SettingsRows::fillSwitchRow(
        this, VeldraUi::rocket, QStringLiteral("veldra.settings.connection.auto_start_title"),
        QStringLiteral("veldra.settings.connection.auto_start_subtitle"), m_switch, m_spinner);
    // User changes only (`clicked`), so rendering the state never loops back.
    connect(m_switch, &ToggleSwitch::clicked, this, [this](bool v) {
        if (_busy) {
            render(); // ignored: the switch goes back to what it shows
            return;
        }
        launch(_toggleAutoStart(v));
    });
    render();
}

void AutoStartRow::setAutoStart(bool on) {
    _autoStart = on;
    render();
}

void AutoStartRow::render() {
    m_switch->setChecked(_autoStart);
    m_spinner->setVisible(_busy);
}

QCoro::Task<void> AutoStartRow::_toggleAutoStart(bool value) {
    QPointer<AutoStartRow> self(this);
    if (_busy) co_return;
    // Set before the coroutine first suspends, so a click that arrives during the save finds it
    // true.
    _busy = true;
    _autoStart = value;
    render();
    bool failed = false;
    try {
        co_await AutoStartService::setAutoStart(value);
    } catch (...) {
        failed = true;
        AppLogService::w(m_logTag, QStringLiteral("Start with the system could not be changed"));
    }
    if (!self) co_return;
    // With two states, the opposite of the requested value is the earlier one: a failed switch to
    // true goes back to false.
    if (failed) _autoStart = !value;
    _busy = false;
    render();
}

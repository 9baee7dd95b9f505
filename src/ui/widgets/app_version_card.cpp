/*
 * Keeps one small state, m_loading and m_version, and draws the card from it: a spinner while
 * loading, the version text otherwise. The constructor builds the widgets and runs a first
 * unforced load; a click on the button runs a forced one. Both go through _load, which renders
 * before and after the read. A language change calls render alone, so the sentence is rewritten
 * from the stored version without another read.
 */
#include "widgets/app_version_card.h"

#include "i18n/i18n.h"
#include "system/app_update_service.h"
#include "utils/i18n_bind.h"
#include "utils/theme.h"
#include "widgets/icons.h"
#include "widgets/spinner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

AppVersionCard::AppVersionCard(QWidget *parent)
    : QWidget(parent), m_text(new QLabel), m_spinner(new Spinner(16, Theme::brand)),
      m_refresh(new QToolButton) {
    setObjectName(QStringLiteral("AppVersionCard"));
    auto *h = new QHBoxLayout(this);
    h->setContentsMargins(14, 12, 10, 12);
    h->setSpacing(12);
    h->addWidget(Icons::label(Icon::info, Theme::brand, 24, this));
    auto *v = new QVBoxLayout;
    v->setSpacing(2);
    auto *title = new QLabel(this);
    Theme::setPointSize(title, 10.5, true);
    I18nBind::text(title, QStringLiteral("common.app_version_title"));
    v->addWidget(title);
    // Created without a parent in the initialiser list. A parentless widget made visible becomes a
    // window of its own, so the card adopts it before the first render.
    m_text->setParent(this);
    m_text->setStyleSheet(QStringLiteral("color: #6b7280;"));
    v->addWidget(m_text);
    m_spinner->setParent(this);
    v->addWidget(m_spinner);
    h->addLayout(v, 1);
    m_refresh->setParent(this);
    m_refresh->setProperty("kind", "icon");
    m_refresh->setIcon(Icons::icon(Icon::refresh, Theme::brand, 22));
    m_refresh->setFocusPolicy(Qt::StrongFocus);
    I18nBind::toolTip(m_refresh, QStringLiteral("common.refresh"));
    connect(m_refresh, &QToolButton::clicked, this, [this] { _load(true); });
    h->addWidget(m_refresh);
    I18nBind::onLanguageChange(this, [this] { render(); });
    _load(false);
}

void AppVersionCard::_load(bool force) {
    // Reading the package information is immediate here; the loading state
    // still shows for the length of the call.
    m_loading = true;
    render();
    const AppVersionInfo info = AppUpdateService::getVersion(force);
    m_version = info.version;
    m_loading = false;
    render();
}

QString AppVersionCard::versionText() const {
    return m_text->text();
}

void AppVersionCard::render() {
    m_spinner->setVisible(m_loading);
    m_text->setVisible(!m_loading);
    m_refresh->setEnabled(!m_loading);
    // Set on both passes: during the first load m_version is still empty, but the label is hidden
    // then.
    m_text->setText(
        trf_(QStringLiteral("common.app_version_up_to_date"), {{QStringLiteral("version"), m_version}}));
}

void AppVersionCard::paintEvent(QPaintEvent *) {
    Theme::paintCard(this);
}

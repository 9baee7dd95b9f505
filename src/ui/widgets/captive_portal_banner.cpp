/*
 * Mirrors the state of CaptivePortalWatch in a banner that keeps no state of its own beyond the
 * last refusal text. The watch's change signal, a language change, the one-second timer and the
 * end of a pause or resume request all lead to render, which reads the watch afresh and sets
 * visibility, buttons and texts. A click on pause or resume marks that button busy and starts the
 * watch's coroutine; its callback clears the busy state and renders.
 */
#include "widgets/captive_portal_banner.h"

#include "connectivity/utilities.h"
#include "core/async.h"
#include "core/durations.h"
#include "i18n/i18n.h"
#include "tunnel/captive_portal_watch.h"
#include "utils/button_style.h"
#include "utils/i18n_bind.h"
#include "utils/theme.h"
#include "widgets/busy_button.h"
#include "widgets/icons.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
const QColor kInk{0x7A, 0x4B, 0x00};
const QColor kTint{0xFF, 0xF7, 0xE6};
const QColor kEdge{0xE5, 0x9E, 0x1A};

// Rounds up to whole seconds, so the countdown reaches 0:00 only when no time is left: 61001 ms
// gives 62 s and "1:02", 500 ms gives "0:01". A negative time counts as zero.
QString minutesSeconds(qint64 ms) {
    const qint64 s = (qMax<qint64>(ms, 0) + 999) / 1000;
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}
} // namespace

CaptivePortalBanner::CaptivePortalBanner(QWidget *parent) : QFrame(parent) {
    setObjectName(QStringLiteral("captivePortalBanner"));
    setStyleSheet(QStringLiteral("#captivePortalBanner { background: %1; border-bottom: 1px solid %2; }")
                      .arg(Theme::css(kTint), Theme::css(kEdge)));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(12);
    row->addWidget(Icons::label(Icon::web, kEdge, 26, this), 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout();
    texts->setSpacing(2);
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("portalTitle"));
    Theme::setPointSize(m_title, 10.5, true);
    m_title->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(kInk)));
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("portalText"));
    m_text->setWordWrap(true);
    m_text->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(kInk)));
    texts->addWidget(m_title);
    texts->addWidget(m_text);
    row->addLayout(texts, 1);

    m_pause = new BusyButton(this);
    m_pause->setObjectName(QStringLiteral("portalPause"));
    withFilledFocusRing(ButtonStyle::filled(kEdge)).apply(m_pause);
    m_pause->setSpinnerColour(Qt::white);
    m_pause->setCursor(Qt::PointingHandCursor);
    connect(m_pause, &QPushButton::clicked, this, &CaptivePortalBanner::onPause);
    row->addWidget(m_pause, 0, Qt::AlignVCenter);
    m_open = new QPushButton(this);
    m_open->setObjectName(QStringLiteral("portalOpen"));
    I18nBind::text(m_open, QStringLiteral("portal.open"));
    withOutlineFocusRing(ButtonStyle::outlined(kInk)).apply(m_open);
    m_open->setCursor(Qt::PointingHandCursor);
    // The sign-in address is asked for at each click, so it is the one the watch holds at that
    // time. This button stays in both states, unlike the other two.
    connect(m_open, &QPushButton::clicked, this, [] { launch(openUrl(CaptivePortalWatch::signInUrl())); });
    row->addWidget(m_open, 0, Qt::AlignVCenter);
    m_resume = new BusyButton(this);
    m_resume->setObjectName(QStringLiteral("portalResume"));
    m_resume->bindLabel(QStringLiteral("portal.resume"));
    withOutlineFocusRing(ButtonStyle::outlined(kInk)).apply(m_resume);
    m_resume->setSpinnerColour(kInk);
    m_resume->setCursor(Qt::PointingHandCursor);
    connect(m_resume, &QPushButton::clicked, this, &CaptivePortalBanner::onResume);
    row->addWidget(m_resume, 0, Qt::AlignVCenter);

    m_tick.setInterval(1000);
    connect(&m_tick, &QTimer::timeout, this, &CaptivePortalBanner::render);
    // A refusal belongs to the state it was given in, so a change of state drops it before
    // rendering; otherwise the old error would replace the normal text.
    connect(&CaptivePortalWatch::instance(), &CaptivePortalWatch::changed, this, [this] {
        m_refused.clear();
        render();
    });
    I18nBind::onLanguageChange(this, [this] { render(); });
    render();
}

void CaptivePortalBanner::render() {
    const CaptivePortalWatch &watch = CaptivePortalWatch::instance();
    const bool paused = watch.state() == CaptivePortalWatch::State::Paused;
    // Comes before the timer check below, which asks whether the banner is visible: in the other
    // order, a banner just leaving its hidden state would not start its countdown on this pass.
    setVisible(watch.state() != CaptivePortalWatch::State::Clear);
    // The countdown ticks only while there is one to show.
    if (paused && isVisibleTo(parentWidget()) && !m_tick.isActive()) m_tick.start();
    if (!paused) m_tick.stop();
    m_pause->setVisible(!paused);
    m_resume->setVisible(paused);
    // Whole minutes, rounded down but never below 1: a count of 300000 gives 5, 90000 gives 1, and
    // 30000 would give 0 but shows 1.
    const QString minutes = QString::number(qMax<qint64>(1, Durations::get().portalPause.count() / 60000));
    // Goes through setLabel because render can run while the button is busy: the text is then
    // stored and appears when the spinner stops.
    m_pause->setLabel(trf_(QStringLiteral("portal.pause"), {{QStringLiteral("minutes"), minutes}}));
    if (paused) {
        m_title->setText(tr_(QStringLiteral("portal.paused_title")));
        // Worked out from the clock on every tick rather than counted down, so a late or missed
        // tick does not make the shown time drift.
        const qint64 left = watch.pausedUntil() - QDateTime::currentMSecsSinceEpoch();
        m_text->setText(
            trf_(QStringLiteral("portal.paused_text"), {{QStringLiteral("time"), minutesSeconds(left)}}));
    } else {
        m_title->setText(tr_(QStringLiteral("portal.title")));
        m_text->setText(m_refused.isEmpty()
                            ? tr_(QStringLiteral("portal.text"))
                            : trf_(QStringLiteral("portal.refused"), {{QStringLiteral("error"), m_refused}}));
    }
}

void CaptivePortalBanner::onPause() {
    if (m_pause->busy()) return;
    m_pause->setBusy(true);
    // The banner is the context of the connection, so the callback does not run if the banner is
    // destroyed before the request ends.
    QCoro::connect(CaptivePortalWatch::instance().pause(), this,
                   [this](const std::optional<QString> &refused) {
                       m_pause->setBusy(false);
                       // An empty optional means the pause was not refused and clears any earlier
                       // error. It is set before render, which chooses the text by it.
                       m_refused = refused.value_or(QString());
                       render();
                   });
}

void CaptivePortalBanner::onResume() {
    if (m_resume->busy()) return;
    m_resume->setBusy(true);
    // No outcome is passed on here, so the callback only frees the button and renders whatever
    // state the watch has now.
    QCoro::connect(CaptivePortalWatch::instance().resume(), this, [this] {
        m_resume->setBusy(false);
        render();
    });
}

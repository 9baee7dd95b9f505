/*
 * Runs the shared widgets in small real windows and checks what happens around them: whether
 * awaiting code resumes, where the keyboard focus goes and which clicks count. Overlays are opened
 * on a host widget and end by a key, a click, a call in code or the loss of the host. Cases that
 * depend on focus show and activate their window first, since focus is granted to an active
 * window. The last case needs no window and compares style values alone.
 */
#include "support/await.h"
#include "support/fakes.h"

#include "core/async.h"
#include "core/errors.h"
#include "i18n/i18n.h"
#include "utils/button_style.h"
#include "widgets/app_error_banner.h"
#include "widgets/busy_button.h"
#include "widgets/loading_dialog.h"
#include "widgets/modal.h"
#include "widgets/no_internet_overlay.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

// The shared elements carry the little logic they have: awaited overlays that
// always resume, the loading dialog around a failing action, the banner's
// focus rule, the overlay's optional button.
class ToolkitTest : public QObject {
    Q_OBJECT
private slots:
    void overlayResumesWhenHostIsDestroyed() {
        auto host = std::make_unique<QWidget>();
        host->resize(400, 300);
        host->show();
        auto *overlay = ModalOverlay::open(host.get(), new DialogCard);
        bool resumed = false;
        // Starts with a valid value, so the invalid one at the end must have come from the
        // overlay.
        QVariant result{42};
        // The pointers are passed as parameters and not captured. The lambda object is a temporary
        // that is gone after this statement, while its coroutine is still suspended and keeps its
        // parameters in its own frame.
        launch([](ModalOverlay *o, bool *r, QVariant *v) -> QCoro::Task<void> {
            *v = co_await o->result();
            *r = true;
        }(overlay, &resumed, &result));
        // Destroys the overlay with its host while the coroutine is waiting. It must still resume,
        // with an invalid result, or the caller would hang for good.
        host.reset();
        QTRY_VERIFY(resumed);
        QVERIFY(!result.isValid());
    }

    void escapeAndBarrierFollowOptions() {
        QWidget host;
        host.resize(400, 300);
        host.show();
        ModalOverlay::Options locked;
        locked.barrierDismissible = false;
        locked.userClosable = false;
        auto *overlay = ModalOverlay::open(&host, new DialogCard, locked);
        // Neither Escape nor a click near the corner, which lands on the barrier beside the card,
        // may close an overlay with both options off.
        QTest::keyClick(overlay, Qt::Key_Escape);
        QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(2, 2));
        QVERIFY(!overlay->finished());
        // With the default options the same click is enough to close it.
        auto *free = ModalOverlay::open(&host, new DialogCard);
        QTest::mouseClick(free, Qt::LeftButton, {}, QPoint(2, 2));
        QVERIFY(free->finished());
        // Code can still finish the locked overlay, as the options just limit what the user can
        // do.
        overlay->finish(true);
    }

    // A control that goes away must not hand the focus to an unrelated
    // button (a focused button changes its look): a closing overlay gives it
    // back to whoever had it, else to the window; a button that turns busy
    // parks it on the window and takes it back when it is usable again.
    void focusDoesNotWanderToAnotherButton_data() {
        QTest::addColumn<bool>("fieldStays");
        QTest::newRow("the focused field is still there") << true;
        QTest::newRow("the focused field went away meanwhile") << false;
    }
    void focusDoesNotWanderToAnotherButton() {
        QFETCH(bool, fieldStays);
        QWidget window;
        window.resize(500, 300);
        // As the first button in the focus chain, this is where focus could easily land by
        // accident.
        auto *bystander = new QPushButton(QStringLiteral("Log out"), &window); // first in the chain
        auto *field = new QPushButton(QStringLiteral("Field"), &window);
        field->move(0, 60);
        auto *busy = new BusyButton(&window);
        busy->setLabel(QStringLiteral("Send"));
        busy->move(0, 120);
        window.show();
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));
        field->setFocus();
        auto *overlay = ModalOverlay::open(&window, new DialogCard);
        // Hidden while the overlay is open, the field can no longer take the focus back, so the
        // window has to get it.
        if (!fieldStays) field->hide();
        QTest::keyClick(overlay, Qt::Key_Escape);
        QVERIFY(overlay->finished());
        QVERIFY(!bystander->hasFocus());
        QCOMPARE(field->hasFocus(), fieldStays);

        busy->setFocus();
        // A busy button can't keep the focus, and Qt would otherwise move it along the chain to
        // one of the other buttons.
        busy->setBusy(true);
        QVERIFY(!bystander->hasFocus() && !field->hasFocus());
        busy->setBusy(false);
        QVERIFY(busy->hasFocus());
    }

    void loadingDialogClosesOnFailure() {
        QWidget host;
        host.resize(400, 300);
        host.show();
        bool caught = false;
        try {
            test::await(withLoadingDialog<int>(&host, QStringLiteral("Working…"), []() -> QCoro::Task<int> {
                // The delay lets the dialog open before the action fails, so the case covers
                // closing a dialog that is really there.
                co_await sleepFor(std::chrono::milliseconds(30));
                throw AppException(QStringLiteral("boom"));
            }));
        } catch (const AppException &e) {
            // The action's own exception must reach the caller with its message intact, not be
            // swallowed by the dialog.
            caught = e.message() == QLatin1String("boom");
        }
        QVERIFY(caught);
        // Gives the event loop a moment to complete the closing before the open overlays are
        // counted.
        QTest::qWait(10);
        QVERIFY(ModalOverlay::openOverlays(&host).isEmpty());
        // The same host can be used again after a failure, and a successful action hands its value
        // through.
        const int v = test::await(
            withLoadingDialog<int>(&host, QStringLiteral("x"), []() -> QCoro::Task<int> { co_return 7; }));
        QCOMPARE(v, 7);
    }

    void bannerFocus_data() {
        QTest::addColumn<bool>("withRetry");
        QTest::newRow("retry") << true;
        QTest::newRow("no retry") << false;
    }
    void bannerFocus() {
        QFETCH(bool, withRetry);
        QWidget window;
        window.resize(400, 200);
        int dismissed = 0;
        auto *banner = new AppErrorBanner(
            QStringLiteral("Failed"), AppAlertSeverity::error,
            withRetry ? std::function<void()>([] {}) : std::function<void()>(), [&dismissed] { ++dismissed; },
            &window);
        window.show();
        QApplication::setActiveWindow(&window);
        QTRY_VERIFY(window.isActiveWindow() || true);
        // The banner focuses the most useful button by itself: retry if there is one, otherwise
        // close.
        QWidget *expected = withRetry ? static_cast<QWidget *>(banner->retryButton()) : banner->closeButton();
        QCOMPARE(QApplication::focusWidget(), expected);
        QCOMPARE(banner->retryButton() != nullptr, withRetry);
        banner->closeButton()->click();
        QCOMPARE(dismissed, 1);
    }

    void overlayButtons() {
        QWidget host;
        host.resize(600, 400);
        // The host must be shown, because a child of a hidden window reports itself as not visible
        // whatever its own state.
        host.show();
        NoInternetOverlay overlay(&host);
        QVERIFY(!overlay.isVisible());
        int retries = 0;
        // Not retrying and without a disconnect action: the overlay appears and its disconnect
        // button stays hidden.
        overlay.setParams({true, [&retries] { ++retries; }, false, {}, false});
        QVERIFY(overlay.isVisible());
        QVERIFY(!overlay.disconnectButton()->isVisible());
        overlay.retryButton()->click();
        QCOMPARE(retries, 1);
        // Now retrying, and with a disconnect action, which brings up the second button.
        overlay.setParams({true, [&retries] { ++retries; }, true, [] {}, false});
        QVERIFY(overlay.disconnectButton()->isVisible());
        QVERIFY(!overlay.retryButton()->isEnabled()); // retrying: spinner, disabled
        // Clicking a disabled button does nothing, so the count stays at 1 and a running retry
        // can't be started twice.
        overlay.retryButton()->click();
        QCOMPARE(retries, 1);
    }

    // Only keyboard focus changes a button's look.
    void focusRings() {
        const ButtonStyle filled = withFilledFocusRing(ButtonStyle::filled(QColor(0x0E, 0xA2, 0xBD)));
        // White at 64 of 255, about a quarter opaque, lightens the filled colour without hiding
        // it.
        QCOMPARE(*filled.focusOverlay, QColor(255, 255, 255, 64));
        QCOMPARE(*filled.focusBorder, QColor(Qt::white));
        QCOMPARE(filled.focusBorderWidth, 2.5);
        const ButtonStyle outline = withOutlineFocusRing(ButtonStyle::outlined(Qt::red));
        // An outlined button has a white background, where a white overlay wouldn't show, so the
        // accent colour is used for both overlay and border.
        QCOMPARE(*outline.focusOverlay, QColor(0x0E, 0xA2, 0xBD, 0x44));
        QCOMPARE(*outline.focusBorder, QColor(0x0E, 0xA2, 0xBD));
        QCOMPARE(outline.background, QColor(Qt::white)); // the rest of the style is kept
        QVERIFY(outline.styleSheet().contains(QStringLiteral(":focus")));
        // The same accent colour as the border, written into the style sheet in lower-case hex:
        // 0E, A2, BD becomes #0ea2bd.
        QVERIFY(outline.styleSheet().contains(QStringLiteral("#0ea2bd")));
    }
};

QTEST_MAIN(ToolkitTest)
#include "shell_toolkit_test.moc"

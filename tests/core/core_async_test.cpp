// The event-loop helpers that flows of screens and services share.
#include "core/async.h"
#include "support/await.h"

#include <QtTest>

using namespace std::chrono_literals;

namespace {
// Records how a pause of `owner` ended.
QCoro::Task<void> pauseOf(QObject *owner, std::chrono::milliseconds d, std::optional<bool> *woke) {
    const bool alive = co_await sleepWhileAlive(owner, d);
    *woke = alive;
}
} // namespace

class CoreAsyncTest : public QObject {
    Q_OBJECT

private slots:
    // A pause of a screen that goes away ends right then, telling so: its
    // flow does not stay behind for the rest of the pause (or for good, when
    // the program quits first). One whose screen stays waits its time.
    void pauseEndsWithItsOwner() {
        auto *owner = new QObject;
        std::optional<bool> woke;
        launch(pauseOf(owner, 1h, &woke));
        test::spin(50);
        QVERIFY(!woke);
        delete owner;
        QTRY_COMPARE(woke, std::optional<bool>(false)); // long before the hour

        QObject stays;
        woke.reset();
        launch(pauseOf(&stays, 30ms, &woke));
        QVERIFY(!woke);
        QTRY_COMPARE(woke, std::optional<bool>(true));
    }
};

QTEST_GUILESS_MAIN(CoreAsyncTest)
#include "core_async_test.moc"

// The installed version is read once per run; a forced read replaces it.
#include "support/fakes.h"
#include "system/app_update_service.h"

#include <QtTest>

// Reads the version from a fake system that changes from 1.4.2 to 1.5.0 between calls: a plain
// read keeps answering 1.4.2, and a forced one fetches 1.5.0, which later plain reads then return.
class CoreAppUpdateTest : public QObject {
    Q_OBJECT
private slots:
    void cachedUntilForced() {
        TestPlatform tp;
        AppUpdateService::resetForTests();
        tp.system->version = QStringLiteral("1.4.2");
        QCOMPARE(AppUpdateService::getVersion().version, QStringLiteral("1.4.2"));
        tp.system->version = QStringLiteral("1.5.0");
        QCOMPARE(AppUpdateService::getVersion().version, QStringLiteral("1.4.2"));
        QCOMPARE(AppUpdateService::readsForTests(), 1);
        QCOMPARE(AppUpdateService::getVersion(true).version, QStringLiteral("1.5.0"));
        QCOMPARE(AppUpdateService::getVersion().version, QStringLiteral("1.5.0"));
        // Four calls but two real reads: the first and the forced one.
        QCOMPARE(AppUpdateService::readsForTests(), 2);
    }
};

QTEST_GUILESS_MAIN(CoreAppUpdateTest)
#include "core_app_update_test.moc"

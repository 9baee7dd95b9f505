#include "app/single_instance.h"

#include "app/desktop_bus.h"
#include "core/file_preferences_store.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QThread>

#include <memory>

namespace SingleInstance {

QString lockPath() {
    return FilePreferencesStore::defaultPath() + QStringLiteral(".lock");
}

Outcome claim(const QString &path, QString *message) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Held until the process ends. A lock left by a client that crashed names
    // a process that no longer runs: QLockFile takes it over. Age alone never
    // makes it stale: a client may run for weeks.
    static std::unique_ptr<QLockFile> held;
    auto lock = std::make_unique<QLockFile>(path);
    lock->setStaleLockTime(0);
    if (lock->tryLock(0)) {
        held = std::move(lock);
        return Outcome::first;
    }
    qint64 pid = 0;
    QString host, app;
    lock->getLockInfo(&pid, &host, &app);
    // The running client may be starting: its bus name comes once its first
    // frame is drawn, so ask a few times.
    QString error;
    for (int attempt = 0; attempt < 6; ++attempt) {
        if (DesktopBus::showRunning(2000, &error)) {
            if (message)
                *message = QStringLiteral("Quelta is already running (process %1): its window was brought "
                                          "to the front.")
                               .arg(pid);
            return Outcome::activated;
        }
        // A name nobody owns yet, or a client too busy starting to answer
        // within the call's time, is worth waiting for; anything else is not.
        if (!error.startsWith(QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")) &&
            !error.startsWith(QLatin1String("org.freedesktop.DBus.Error.NoReply")))
            break;
        if (lock->tryLock(0)) { // it ended meanwhile
            held = std::move(lock);
            return Outcome::first;
        }
        QThread::msleep(300);
    }
    if (message)
        *message = QStringLiteral(
                       "Quelta is already running (process %1) but did not answer on the session bus (%2). "
                       "Only one Quelta runs per user; end the other one first.")
                       .arg(pid)
                       .arg(error.isEmpty() ? QStringLiteral("no session bus") : error);
    return Outcome::unreachable;
}

} // namespace SingleInstance

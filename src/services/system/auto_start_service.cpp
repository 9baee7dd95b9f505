/*
 * Turns the start at sign-in on and off and tells whether it is on, through one shared backend
 * that is chosen by platform on first use. The registry backend runs `reg` with argument lists and
 * judges a query by its exit code; the desktop-entry backend writes, deletes and reads one small
 * file. Neither keeps the setting in memory, so a query looks at what the system has stored. The
 * service's calls hold their own shared pointer to the backend while they are suspended.
 */
#include "system/auto_start_service.h"

#include "core/durations.h"
#include "core/errors.h"
#include "platform/platform.h"
#include "platform/process_runner.h"
#include "platform/system_info.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace {
std::shared_ptr<AutoStartBackend> &installed() {
    static std::shared_ptr<AutoStartBackend> b;
    return b;
}

const QString kReg = QStringLiteral("reg");
} // namespace

// --- reg ---------------------------------------------------------------------

QString RegAutoStart::runValueData() {
    const QString dir = QDir::toNativeSeparators(Platform::system().executableDir());
    // With the executable in C:\My Apps this gives wscript.exe "C:\My Apps\launch.vbs".
    return QStringLiteral("wscript.exe \"") + dir + QStringLiteral("\\launch.vbs\"");
}

QStringList RegAutoStart::addArgs() {
    // `/f` overwrites an existing value without asking; nobody is there to answer the prompt `reg`
    // would show otherwise.
    return {QStringLiteral("add"), kRunKey,
            QStringLiteral("/v"),  kValueName,
            QStringLiteral("/t"),  QStringLiteral("REG_SZ"),
            QStringLiteral("/d"),  runValueData(),
            QStringLiteral("/f")};
}

QStringList RegAutoStart::deleteArgs() {
    return {QStringLiteral("delete"), kRunKey, QStringLiteral("/v"), kValueName, QStringLiteral("/f")};
}

QStringList RegAutoStart::queryArgs() {
    return {QStringLiteral("query"), kRunKey, QStringLiteral("/v"), kValueName};
}

QCoro::Task<void> RegAutoStart::setAutoStart(bool enabled) {
    const QStringList args = enabled ? addArgs() : deleteArgs();
    // Exit code and output are not looked at: `delete` of a missing value
    // fails harmlessly, and `query` afterwards tells the truth.
    const ProcessResult r = co_await Platform::processes().run(kReg, args, Durations::get().autoStartRun);
    // The one failure reported here, since without a started process nothing can have been
    // changed.
    if (!r.started) throw AppException(QStringLiteral("reg could not be started"));
}

QCoro::Task<bool> RegAutoStart::isAutoStartEnabled() {
    try {
        const ProcessResult r =
            co_await Platform::processes().run(kReg, queryArgs(), Durations::get().autoStartRun);
        // `reg query` exits with 0 when the value exists, so the exit code is the whole answer;
        // the data stored in the value is not compared.
        co_return r.started &&r.finished &&r.exitCode == 0;
    } catch (...) {
        co_return false;
    }
}

// --- XDG autostart -----------------------------------------------------------

QString XdgAutoStart::entryPath() const {
    QString dir = m_dir;
    if (dir.isEmpty())
        dir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
              QStringLiteral("/autostart");
    return dir + QLatin1Char('/') + kDesktopFileId;
}

QString XdgAutoStart::quoteExecArg(const QString &arg) {
    // Desktop Entry rules: inside double quotes, `"`, `` ` ``, `$` and `\`
    // are escaped with a backslash; a literal `%` is written `%%` (field
    // codes). The key file format then needs every backslash doubled again.
    QString quoted;
    for (const QChar c : arg) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        if (c == QLatin1Char('%')) quoted += QLatin1Char('%');
        quoted += c;
    }
    // Runs after the loop so that the escapes added there are doubled too: a$b has become a\$b and
    // now becomes a\\$b, while a single backslash in the path ends up as four.
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString XdgAutoStart::entryText(const QString &program) {
    QString exe = program;
    // A line break in the path would end the Exec line early and turn the rest into a line of its
    // own.
    exe.remove(QLatin1Char('\n')).remove(QLatin1Char('\r'));
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Quelta\n"
                          "Comment=Quelta VPN client\n"
                          "Exec=%1\n"
                          "Icon=net.quelta.Quelta\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(quoteExecArg(exe));
}

QString XdgAutoStart::programToStart() {
    const QString launcher = Platform::system().executableDir() + QLatin1Char('/') + kLauncherName;
    // The choice is fixed when the entry is written: an entry made without the launcher keeps
    // naming the executable until the switch is turned on again.
    if (QFileInfo(launcher).isExecutable()) return launcher;
    return Platform::system().executablePath();
}

QCoro::Task<void> XdgAutoStart::setAutoStart(bool enabled) {
    const QString path = entryPath();
    if (!enabled) {
        // A missing entry counts as switched off already, so switching off twice does not fail.
        if (QFileInfo::exists(path) && !QFile::remove(path))
            throw AppException(QStringLiteral("autostart entry could not be removed: ") + path);
        co_return;
    }
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        throw AppException(QStringLiteral("autostart folder could not be created: ") + path);
    // QSaveFile writes to a temporary file and puts it in place at commit(), so a failure on the
    // way leaves an earlier entry as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw AppException(QStringLiteral("autostart entry could not be written: ") + file.errorString());
    // The result needs no check here: QSaveFile remembers a write error and commit() then returns
    // false.
    file.write(entryText(programToStart()).toUtf8());
    if (!file.commit())
        throw AppException(QStringLiteral("autostart entry could not be written: ") + file.errorString());
    co_return;
}

QCoro::Task<bool> XdgAutoStart::isAutoStartEnabled() {
    QFile file(entryPath());
    if (!file.open(QIODevice::ReadOnly)) co_return false;
    const QString text = QString::fromUtf8(file.read(64 * 1024));
    // An entry the desktop's own settings switched off keeps the file.
    if (text.contains(QStringLiteral("\nHidden=true")) ||
        text.contains(QStringLiteral("\nX-GNOME-Autostart-enabled=false")))
        co_return false;
    // The newline ties the match to the start of a line, so `TryExec=` or a commented-out `#Exec=`
    // does not count. In the entries written above, Exec is the fifth line.
    co_return text.contains(QStringLiteral("\nExec="));
}

// --- service -----------------------------------------------------------------

AutoStartBackend &AutoStartService::backend() {
    auto &b = installed();
    if (!b) {
        if (Platform::isWindows())
            b = std::make_shared<RegAutoStart>();
        else
            b = std::make_shared<XdgAutoStart>();
    }
    return *b;
}

void AutoStartService::setBackendForTests(std::shared_ptr<AutoStartBackend> backend) {
    installed() = std::move(backend);
}

QCoro::Task<void> AutoStartService::setAutoStart(bool enabled) {
    // Called for its side effect: it fills the shared pointer that is copied next, which would be
    // null before the first use.
    backend();
    auto keep = installed(); // the backend outlives this call even if replaced meanwhile
    co_await keep->setAutoStart(enabled);
}

QCoro::Task<bool> AutoStartService::isAutoStartEnabled() {
    backend();
    auto keep = installed();
    const bool enabled = co_await keep->isAutoStartEnabled();
    co_return enabled;
}

/*
 * Starts a tool with a fixed environment, feeds it its input and collects exit code and output,
 * with a limit on each wait. run() records in `started` and `finished` how far the tool got, and
 * summary() tests them in that order before it reads the exit code.
 */
#include "commands.h"

#include <QProcess>
#include <QStandardPaths>

namespace tunneld {

QString CommandResult::summary() const {
    if (!started) return QStringLiteral("could not start");
    if (!finished) return QStringLiteral("did not finish in time");
    // Exit code 1 with the error text "no link\nhint" gives "exit 1: no link".
    const QByteArray first = err.trimmed().split('\n').value(0).left(200);
    return QStringLiteral("exit %1%2")
        .arg(exitCode)
        .arg(first.isEmpty() ? QString() : QStringLiteral(": ") + QString::fromUtf8(first));
}

QString Commands::findSystemTool(const QString &name) {
    static const QStringList dirs = {QStringLiteral("/usr/sbin"),       QStringLiteral("/usr/bin"),
                                     QStringLiteral("/sbin"),           QStringLiteral("/bin"),
                                     QStringLiteral("/usr/local/sbin"), QStringLiteral("/usr/local/bin")};
    return QStandardPaths::findExecutable(name, dirs);
}

Commands::Commands()
    : resolvectl(findSystemTool(QStringLiteral("resolvectl"))),
      resolvconf(findSystemTool(QStringLiteral("resolvconf"))) {}

CommandResult Commands::run(const QString &program, const QStringList &args, const QByteArray &input,
                            int timeoutMs) {
    CommandResult r;
    if (program.isEmpty()) return r;
    QProcess p;
    p.setProgram(program);
    p.setArguments(args);
    // The tool sees these two variables and nothing of the helper's environment; the C locale
    // keeps its messages untranslated.
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/sbin:/usr/bin:/sbin:/bin"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    p.setProcessEnvironment(env);
    p.start(QIODevice::ReadWrite);
    if (!p.waitForStarted(timeoutMs)) return r;
    r.started = true;
    if (!input.isEmpty()) p.write(input);
    // Signals end of input; a tool that reads until then would otherwise hang up to the limit.
    p.closeWriteChannel();
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(1000);
        return r;
    }
    r.finished = p.exitStatus() == QProcess::NormalExit;
    r.exitCode = p.exitCode();
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

} // namespace tunneld

#include "platform/process_runner.h"

#include <QCoroProcess>
#include <QProcess>

QCoro::Task<ProcessResult> QProcessRunner::run(QString program, QStringList args,
                                               std::optional<std::chrono::milliseconds> timeout) {
    ProcessResult result;
    auto *p = new QProcess();
    p->setProgram(program);
    p->setArguments(args);
    p->setInputChannelMode(QProcess::ManagedInputChannel);
    p->setStandardInputFile(QProcess::nullDevice());
    // Frees the process object whenever it ends, also after we stopped waiting.
    QObject::connect(p, &QProcess::finished, p, &QObject::deleteLater);
    QObject::connect(p, &QProcess::errorOccurred, p, [p](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            p->deleteLater();
    });

    p->start();
    const bool started = co_await qCoro(p).waitForStarted(std::chrono::milliseconds(5000));
    if (!started)
        co_return result;
    result.started = true;
    const bool finished = co_await qCoro(p).waitForFinished(timeout.value_or(std::chrono::milliseconds(-1)));
    if (!finished)
        co_return result;
    result.finished = true;
    result.exitCode = p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1;
    result.stdOut = p->readAllStandardOutput();
    result.stdErr = p->readAllStandardError();
    co_return result;
}

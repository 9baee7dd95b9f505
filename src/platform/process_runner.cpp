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

    // The process object is freed only once nothing waits on it: deleting it
    // from its own `finished` signal while a wait is pending left that wait
    // (and the caller) hanging for good when a short program ended at once.
    p->start();
    const bool started = co_await qCoro(p).waitForStarted(std::chrono::milliseconds(5000));
    if (!started) {
        p->deleteLater();
        co_return result;
    }
    result.started = true;
    // A program that already ended is finished; QCoro's wait would answer
    // false for it.
    const bool finished = p->state() == QProcess::NotRunning ||
                          co_await qCoro(p).waitForFinished(timeout.value_or(std::chrono::milliseconds(-1)));
    if (!finished) {
        // Left to finish on its own; freed when it does.
        QObject::connect(p, &QProcess::finished, p, &QObject::deleteLater);
        co_return result;
    }
    result.finished = true;
    result.exitCode = p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1;
    result.stdOut = p->readAllStandardOutput();
    result.stdErr = p->readAllStandardError();
    p->deleteLater();
    co_return result;
}

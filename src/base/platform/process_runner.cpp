#include "platform/process_runner.h"

#include "core/async.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>

#include <memory>

namespace {
struct RunState {
    async_detail::OnceSignal ended; // the program ended, could not start, or the time-out passed
    bool finished = false;
    bool failedToStart = false;
    bool abandoned = false; // nobody waits any more: the process object frees itself
};
} // namespace

// The process object is never freed while the coroutine may still read it: a
// short program can end before a wait for its start resumes, so freeing it
// on `finished` left the waiting coroutine with a dead object (it never
// resumed). It is freed here after the output was read, or by itself when the
// wait was abandoned.
QCoro::Task<ProcessResult> QProcessRunner::run(QString program, QStringList args,
                                               std::optional<std::chrono::milliseconds> timeout) {
    ProcessResult result;
    auto *p = new QProcess();
    p->setProgram(program);
    p->setArguments(args);
    p->setStandardInputFile(QProcess::nullDevice());
    auto state = std::make_shared<RunState>();
    QObject::connect(p, &QProcess::finished, p, [p, state] {
        state->finished = true;
        if (state->abandoned)
            p->deleteLater();
        else
            state->ended.fire();
    });
    QObject::connect(p, &QProcess::errorOccurred, p, [p, state](QProcess::ProcessError e) {
        if (e != QProcess::FailedToStart) return;
        state->failedToStart = true;
        if (state->abandoned)
            p->deleteLater();
        else
            state->ended.fire();
    });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &state->ended, [s = state.get()] { s->ended.fire(); });

    p->start();
    if (timeout) limit.start(*timeout);
    if (!state->ended.fired()) co_await qCoro(&state->ended, &async_detail::OnceSignal::done);

    if (state->failedToStart) {
        p->deleteLater();
        co_return result;
    }
    result.started = true;
    if (!state->finished) {
        // A time-out abandons the wait only. The application adopts the
        // process, so one still running when the client quits is ended and
        // freed with it instead of being left behind.
        state->abandoned = true;
        if (QCoreApplication *app = QCoreApplication::instance(); app && app->thread() == p->thread())
            p->setParent(app);
        co_return result;
    }
    result.finished = true;
    result.exitCode = p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1;
    result.stdOut = p->readAllStandardOutput();
    result.stdErr = p->readAllStandardError();
    p->deleteLater();
    co_return result;
}

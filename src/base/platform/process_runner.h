#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

struct ProcessResult {
    bool started = false;  // the program could be started
    bool finished = false; // it ended before the time-out
    int exitCode = -1;
    QByteArray stdOut;
    QByteArray stdErr;
};

// Runs an external program directly (no shell), input closed, output
// collected. On time-out the wait ends but the program is left to finish on
// its own (a time-out abandons the wait only).
class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;
    virtual QCoro::Task<ProcessResult> run(QString program, QStringList args,
                                           std::optional<std::chrono::milliseconds> timeout) = 0;
};

class QProcessRunner : public ProcessRunner {
public:
    QCoro::Task<ProcessResult> run(QString program, QStringList args,
                                   std::optional<std::chrono::milliseconds> timeout) override;
};

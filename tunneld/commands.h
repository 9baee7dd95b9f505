#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Runs the system tools the helper needs for DNS (resolvectl, resolvconf)
// directly, never through a shell, with a bounded wait. Tools are
// looked up in the system directories only, not in the caller's PATH.

namespace tunneld {

struct CommandResult {
    bool started = false;
    bool finished = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    bool ok() const { return started && finished && exitCode == 0; }
    // One line for the log: exit code and the tool's own first error line.
    QString summary() const;
};

class Commands {
public:
    Commands();

    QString resolvectl; // empty when not installed
    QString resolvconf; // empty when not installed

    // Bounded: a tool that hangs is killed after `timeoutMs`.
    static CommandResult run(const QString &program, const QStringList &args, const QByteArray &input = {},
                             int timeoutMs = 5000);

    static QString findSystemTool(const QString &name);
};

} // namespace tunneld

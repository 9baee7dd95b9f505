#pragma once

#include <QString>

// One client per user: the first start holds a lock beside the preferences
// store for as long as it runs, so no two processes ever write the store. A
// second start asks the first, over the session bus, to bring its window to
// the front, and ends.
namespace SingleInstance {

enum class Outcome {
    first,      // this process holds the lock: go on
    activated,  // another client runs and showed its window: end (status 0)
    unreachable // another client holds the lock but did not answer: end (status 1)
};

// The lock file: "<preferences store>.lock".
QString lockPath();
// `message` says what happened when the outcome is not `first`.
Outcome claim(const QString &lockPath, QString *message);

} // namespace SingleInstance

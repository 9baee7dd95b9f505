#pragma once

// The outside half of the end-to-end tests that run in the whole demo system
// (scripts/demo/env.sh): build the namespaces, run this same binary inside
// the client's namespace with QUELTA_E2E_INSIDE=1 and the given variables,
// and tear everything down again, also when a case fails. Logs in `state`
// stay only when something failed.

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <cstdio>
#include <unistd.h>

namespace e2e {

inline int runInsideDemoEnv(int argc, char **argv, const QString &prefix, const QString &state,
                            const QStringList &insideEnv, const QStringList &upEnv = {}) {
    const QString src = qEnvironmentVariable("QUELTA_SOURCE_DIR");
    const QString bin = qEnvironmentVariable("QUELTA_BINARY_DIR");
    const QString tools = qEnvironmentVariable("QUELTA_TOOLS_BUILD", bin);
    const QString envScript = src + QStringLiteral("/scripts/demo/env.sh");
    auto run = [](const QString &program, const QStringList &args, const QStringList &extraEnv = {}) {
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        for (const QString &kv : extraEnv)
            e.insert(kv.section(QLatin1Char('='), 0, 0), kv.section(QLatin1Char('='), 1));
        p.setProcessEnvironment(e);
        p.start(program, args);
        p.waitForFinished(-1);
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : 1;
    };
    if (run(QStringLiteral("bash"),
            {envScript, QStringLiteral("up"), prefix, state, bin, QStringLiteral("root")}, upEnv) != 0) {
        run(QStringLiteral("bash"), {envScript, QStringLiteral("down"), prefix, state});
        std::fprintf(stderr, "FAIL: the namespaces could not be built\n");
        return 1;
    }
    QStringList args{src + QStringLiteral("/scripts/netns/topology.sh"), QStringLiteral("exec"), prefix,
                     QStringLiteral("env"), QStringLiteral("QUELTA_E2E_INSIDE=1")};
    args += insideEnv;
    args << QStringLiteral("PATH=") + tools + QStringLiteral("/tunneld:") + qEnvironmentVariable("PATH")
         << QCoreApplication::applicationFilePath();
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    const int rc = run(QStringLiteral("bash"), args);
    run(QStringLiteral("bash"), {envScript, QStringLiteral("down"), prefix, state});
    if (rc == 0) QDir(state).removeRecursively();
    return rc;
}

} // namespace e2e

#include "fuzz_target.h"

#include <QCoreApplication>
#ifdef QUELTA_FUZZ_GUI
#include <QGuiApplication>
#endif
#include <QDir>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace fuzz {

void fail(const char *target, const char *what, const QString &detail) {
    std::fprintf(stderr, "fuzz target %s: broken invariant: %s\n", target, what);
    if (!detail.isEmpty()) std::fprintf(stderr, "  %s\n", qPrintable(detail));
    std::abort();
}

const QString &scratchDir() {
    // Lives until exit; its destructor removes the folder.
    static const std::unique_ptr<QTemporaryDir> dir = [] {
        auto d = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/quelta-fuzz-XXXXXX"));
        if (!d->isValid()) {
            std::fprintf(stderr, "fuzz: cannot create a scratch folder\n");
            std::abort();
        }
        return d;
    }();
    static const QString path = dir->path();
    return path;
}

} // namespace fuzz

#ifndef QUELTA_FUZZ_REPLAY
// libFuzzer calls this once before the first input: the parsers use Qt's
// event-loop-free parts only, but some (paths, settings) want an application
// object. Qt's own warnings about bad input are the expected answer to most
// inputs; printing them would cost more than parsing.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    static int qtArgc = 1;
    static char *qtArgv[] = {(*argv)[0], nullptr};
    (void)argc;
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &msg) {
        if (type == QtFatalMsg) {
            std::fprintf(stderr, "qFatal: %s\n", qPrintable(msg));
            std::abort();
        }
    });
#ifdef QUELTA_FUZZ_GUI
    // The client's parsers run inside the program's QApplication, and some
    // values they read (a QVariant in the preferences) are GUI types.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    new QGuiApplication(qtArgc, qtArgv);
#else
    new QCoreApplication(qtArgc, qtArgv);
#endif
    return 0;
}
#endif

// Replays kept inputs through one fuzz target with the normal build:
//   quelta-fuzz-replay TARGET DIR_OR_FILE…
// Each file is one input; a broken invariant or a crash fails the run, and
// the name of the input is printed first so the failure points at it.

#include "fuzz_target.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QGuiApplication>
#include <QMap>

#include <cstdio>

namespace fuzz {
namespace {
QMap<QString, TargetFn> &registry() {
    static QMap<QString, TargetFn> r;
    return r;
}
} // namespace

Registration::Registration(const char *name, TargetFn fn) {
    registry().insert(QString::fromLatin1(name), fn);
}
} // namespace fuzz

int main(int argc, char **argv) {
    // As in the program: the client's parsers run inside a QApplication
    // (the test runs it on the offscreen platform).
    QGuiApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &msg) {
        if (type == QtFatalMsg) {
            std::fprintf(stderr, "qFatal: %s\n", qPrintable(msg));
            std::abort();
        }
    });
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: %s TARGET DIR_OR_FILE…\n", argv[0]);
        return 2;
    }
    const auto fn = fuzz::registry().value(args[1]);
    if (!fn) {
        std::fprintf(stderr, "no fuzz target named %s (known: %s)\n", qPrintable(args[1]),
                     qPrintable(fuzz::registry().keys().join(QLatin1String(", "))));
        return 2;
    }
    QStringList files;
    for (const QString &arg : args.mid(2)) {
        if (QFileInfo(arg).isDir()) {
            QDirIterator it(arg, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext())
                files.append(it.next());
        } else if (QFileInfo::exists(arg)) {
            files.append(arg);
        }
    }
    files.sort();
    if (files.isEmpty()) {
        std::fprintf(stderr, "no inputs for %s\n", qPrintable(args[1]));
        return 1;
    }
    for (const QString &path : files) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
            return 1;
        }
        const QByteArray input = f.readAll();
        std::fprintf(stderr, "%s\n", qPrintable(path));
        fn(reinterpret_cast<const std::uint8_t *>(input.constData()), static_cast<std::size_t>(input.size()));
    }
    std::printf("%s: %lld inputs replayed\n", qPrintable(args[1]), static_cast<long long>(files.size()));
    return 0;
}

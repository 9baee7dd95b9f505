/*
 * Answers what the client reports about itself and the machine, from compile-time macros, fixed
 * strings and Qt's own queries; it keeps no state.
 */
#include "platform/system_info.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSysInfo>

#ifndef QUELTA_VERSION
// Used only when the build does not define the macro. A value from the build must be a string
// literal, since QStringLiteral takes it at compile time.
#define QUELTA_VERSION "0.0.0"
#endif
#ifndef QUELTA_BUILD_NUMBER
#define QUELTA_BUILD_NUMBER "0"
#endif

QString SystemInfo::platformWord() const {
#ifdef Q_OS_WIN
    return QStringLiteral("windows");
#else
    return QStringLiteral("linux");
#endif
}

QString SystemInfo::osVersion() const {
    return QSysInfo::prettyProductName();
}

QString SystemInfo::appVersion() const {
    return QStringLiteral(QUELTA_VERSION);
}

QString SystemInfo::buildNumber() const {
    return QStringLiteral(QUELTA_BUILD_NUMBER);
}

QString SystemInfo::packageName() const {
    return QStringLiteral("net.quelta.client");
}

QString SystemInfo::executablePath() const {
    return QCoreApplication::applicationFilePath();
}

QString SystemInfo::executableDir() const {
    return QCoreApplication::applicationDirPath();
}

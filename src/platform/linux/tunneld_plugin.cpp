/*
 * Reports the tunnel helper as unavailable through one shared exception, and separately builds the
 * command line that queries the helper's state.
 */
#include "platform/linux/tunneld_plugin.h"

#include "core/errors.h"

// Placeholder until the helper's protocol lands: every call reports that the
// helper is unavailable.
TunneldPlugin::TunneldPlugin(QString socketPath) : m_socketPath(std::move(socketPath)) {}

QString TunneldPlugin::queryProgram() { return QStringLiteral("quelta-tunneld"); }

// The path is an argument of its own, so spaces in it need no quoting: the call is `query`,
// `--socket`, then the path.
QStringList TunneldPlugin::queryArguments(const QString &socketPath) {
    return {QStringLiteral("query"), QStringLiteral("--socket"), socketPath};
}

namespace {
[[noreturn]] void unavailable() {
    throw PluginException(QStringLiteral("unavailable"), QStringLiteral("tunnel helper not available"));
}
} // namespace

// The co_return makes this a coroutine even though it is never reached: the exception is then kept
// in the task and rethrown to whoever awaits it, not thrown at the call itself.
QCoro::Task<void> TunneldPlugin::initialize() {
    unavailable();
    co_return;
}
QCoro::Task<QVariant> TunneldPlugin::invoke(QString, QVariantMap) {
    unavailable();
    co_return QVariant();
}
QCoro::Task<void> TunneldPlugin::connect(QString) {
    unavailable();
    co_return;
}
QCoro::Task<void> TunneldPlugin::disconnect() {
    unavailable();
    co_return;
}
QCoro::Task<QString> TunneldPlugin::status() {
    unavailable();
    co_return QString();
}

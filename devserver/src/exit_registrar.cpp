/*
 * Drives the WireGuard exit by running the wg tool, directly or inside a network namespace.
 * Adding, removing and listing peers are asynchronous and need the event loop, while
 * removeAllBlocking and readPublicKey wait in place. m_registered remembers the keys added through
 * this object, and both removals touch only those, so peers configured elsewhere stay. With no
 * interface set, addPeer and readPeers report success at once, before they return.
 */
#include "exit_registrar.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTimer>

namespace devserver {

namespace {
// A WireGuard command that hangs (a stuck namespace, a dead wireguard-go)
// must not hold a client's request for ever.
constexpr int kCommandLimitMs = 5000;
} // namespace

ExitRegistrar::ExitRegistrar(ExitSettings exit, QObject *parent) : QObject(parent), m_exit(std::move(exit)) {}

bool ExitRegistrar::validate(const ExitSettings &exit, QString &error) {
    // The first character cannot be a dash, so the name is never read as a command option. One
    // plus at most 14 characters gives the 15 that Linux allows for an interface name.
    static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9_][A-Za-z0-9_.=-]{0,14}$"));
    // enabled() looks at the interface alone, so a namespace without one would silently have no
    // effect.
    if (exit.interfaceName.isEmpty() && !exit.netns.isEmpty()) {
        error = QStringLiteral("\"exit_netns\" is set but \"exit_interface\" is not");
        return false;
    }
    if (!exit.interfaceName.isEmpty() && !name.match(exit.interfaceName).hasMatch()) {
        error = QStringLiteral("\"exit_interface\" is not a valid interface name");
        return false;
    }
    static const QRegularExpression ns(QStringLiteral("^[A-Za-z0-9_][A-Za-z0-9_.-]{0,63}$"));
    if (!exit.netns.isEmpty() && !ns.match(exit.netns).hasMatch()) {
        error = QStringLiteral("\"exit_netns\" is not a valid namespace name");
        return false;
    }
    return true;
}

QString ExitRegistrar::program() const {
    return m_exit.netns.isEmpty() ? QStringLiteral("wg") : QStringLiteral("ip");
}

// Must branch on the same condition as program(), since the two halves form one command. With
// namespace "exitns", the arguments "show wg0 dump" become "ip netns exec exitns wg show wg0
// dump".
QStringList ExitRegistrar::arguments(const QStringList &wgArgs) const {
    if (m_exit.netns.isEmpty()) return wgArgs;
    QStringList args{QStringLiteral("netns"), QStringLiteral("exec"), m_exit.netns, QStringLiteral("wg")};
    args += wgArgs;
    return args;
}

void ExitRegistrar::run(QStringList wgArgs, Done done) {
    auto *p = new QProcess(this);
    // wg's complaints come on standard error; merging the channels lets readAll() below pick them
    // up for the message.
    p->setProcessChannelMode(QProcess::MergedChannels);
    auto *limit = new QTimer(p);
    limit->setSingleShot(true);
    // Shared by the copies of `finish` in the three connections, so that `done` is called at most
    // once. After a timeout, for example, the killed process still emits its own signals, which
    // must not report a second result.
    auto finished = std::make_shared<bool>(false);
    auto finish = [p, done, finished](bool ok, const QString &error) {
        if (*finished) return;
        *finished = true;
        // Deferred because this runs inside a signal of the process itself. The timer is its child
        // and goes with it.
        p->deleteLater();
        if (done) done(ok, error);
    };
    connect(limit, &QTimer::timeout, p, [p, finish] {
        p->kill();
        finish(false, QStringLiteral("wg did not finish in time"));
    });
    connect(p, &QProcess::errorOccurred, p, [p, finish](QProcess::ProcessError e) {
        // A program that never started emits no finished signal, so it is reported here. A crash
        // does emit one and is left to the handler below.
        if (e == QProcess::FailedToStart)
            finish(false, QStringLiteral("cannot start %1: %2").arg(p->program(), p->errorString()));
    });
    connect(p, &QProcess::finished, p, [p, finish](int code, QProcess::ExitStatus status) {
        if (status == QProcess::NormalExit && code == 0)
            finish(true, {});
        else
            finish(false, QStringLiteral("wg failed (%1): %2")
                              .arg(code)
                              .arg(QString::fromLocal8Bit(p->readAll()).trimmed()));
    });
    limit->start(kCommandLimitMs);
    p->start(program(), arguments(wgArgs));
}

void ExitRegistrar::addPeer(const QString &publicKey, const QString &address, Done done) {
    if (!enabled()) {
        done(true, {});
        return;
    }
    // The /32 routes exactly this one client address to the peer.
    QStringList args{QStringLiteral("set"),         m_exit.interfaceName,
                     QStringLiteral("peer"),        publicKey,
                     QStringLiteral("allowed-ips"), address + QStringLiteral("/32")};
    run(args, [this, publicKey, done](bool ok, QString error) {
        // The key is recorded only once wg has accepted it, and only once if the same peer is
        // added again. Unlike in run(), `done` must be callable here.
        if (ok && !m_registered.contains(publicKey)) m_registered.append(publicKey);
        done(ok, error);
    });
}

void ExitRegistrar::removePeer(const QString &publicKey) {
    if (!enabled() || !m_registered.contains(publicKey)) return;
    // Forgotten before the command runs, so a second call for the same key returns early. A
    // failure is only logged.
    m_registered.removeAll(publicKey);
    QStringList args{QStringLiteral("set"), m_exit.interfaceName, QStringLiteral("peer"), publicKey,
                     QStringLiteral("remove")};
    run(args, [publicKey](bool ok, const QString &error) {
        if (!ok) qWarning("exit: could not remove a peer: %s", qPrintable(error));
    });
}

void ExitRegistrar::removeAllBlocking(int ms) {
    if (!enabled() || m_registered.isEmpty()) return;
    // One command removes all peers, as in "set wg0 peer A remove peer B remove", so the time
    // limit covers the whole clean-up and not each key.
    QStringList args{QStringLiteral("set"), m_exit.interfaceName};
    for (const auto &key : std::as_const(m_registered))
        args << QStringLiteral("peer") << key << QStringLiteral("remove");
    m_registered.clear();
    QProcess p;
    p.start(program(), arguments(args));
    if (!p.waitForFinished(ms)) p.kill();
}

QList<ExitPeer> ExitRegistrar::parseDump(const QByteArray &dump) {
    QList<ExitPeer> peers;
    // The first line is the interface (4 fields); each peer line has 8:
    // key, preshared key, endpoint, allowed ips, handshake, rx, tx, keep-alive.
    for (const QByteArray &line : dump.split('\n')) {
        const QList<QByteArray> f = line.trimmed().split('\t');
        // This skips the interface line and the empty piece after the last newline.
        if (f.size() != 8) continue;
        ExitPeer p;
        p.publicKey = QString::fromLatin1(f.at(0));
        // wg prints "(none)" for a peer whose address it does not know yet; callers see an empty
        // string.
        p.endpoint = f.at(2) == "(none)" ? QString() : QString::fromLatin1(f.at(2));
        p.lastHandshakeSec = f.at(4).toLongLong();
        p.rxBytes = f.at(5).toLongLong();
        p.txBytes = f.at(6).toLongLong();
        peers.append(p);
    }
    return peers;
}

// An empty list means no peers or a disabled exit, while nullopt means the query failed. The
// single-report scheme is that of run(), but the channels stay separate so that warnings from wg
// cannot mix with the dump being parsed.
void ExitRegistrar::readPeers(PeersDone done) {
    if (!enabled()) {
        done(QList<ExitPeer>{}, {});
        return;
    }
    auto *p = new QProcess(this);
    auto *limit = new QTimer(p);
    limit->setSingleShot(true);
    auto finished = std::make_shared<bool>(false);
    auto finish = [p, done, finished](std::optional<QList<ExitPeer>> peers, const QString &error) {
        if (*finished) return;
        *finished = true;
        p->deleteLater();
        done(std::move(peers), error);
    };
    connect(limit, &QTimer::timeout, p, [p, finish] {
        p->kill();
        finish(std::nullopt, QStringLiteral("wg did not finish in time"));
    });
    connect(p, &QProcess::errorOccurred, p, [p, finish](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            finish(std::nullopt, QStringLiteral("cannot start %1: %2").arg(p->program(), p->errorString()));
    });
    connect(p, &QProcess::finished, p, [p, finish](int code, QProcess::ExitStatus status) {
        if (status == QProcess::NormalExit && code == 0)
            finish(parseDump(p->readAllStandardOutput()), {});
        else
            finish(std::nullopt, QStringLiteral("wg failed (%1): %2")
                                     .arg(code)
                                     .arg(QString::fromLocal8Bit(p->readAllStandardError()).trimmed()));
    });
    limit->start(kCommandLimitMs);
    p->start(program(), arguments({QStringLiteral("show"), m_exit.interfaceName, QStringLiteral("dump")}));
}

// Blocks the calling thread for up to `ms`. It does not test enabled(), so the caller must make
// sure an interface is set.
std::optional<QString> ExitRegistrar::readPublicKey(int ms, QString &error) {
    QProcess p;
    p.start(program(),
            arguments({QStringLiteral("show"), m_exit.interfaceName, QStringLiteral("public-key")}));
    // False covers a timeout as well as a program that could not be started; errorString() carries
    // the difference into the message.
    if (!p.waitForFinished(ms)) {
        p.kill();
        error = QStringLiteral("wg show did not answer: %1").arg(p.errorString());
        return std::nullopt;
    }
    const auto out = QString::fromLatin1(p.readAllStandardOutput()).trimmed();
    // Success without any output is treated as a failure too, so a returned key is never empty.
    if (p.exitCode() != 0 || out.isEmpty()) {
        error = QStringLiteral("wg show failed: %1")
                    .arg(QString::fromLocal8Bit(p.readAllStandardError()).trimmed());
        return std::nullopt;
    }
    return out;
}

} // namespace devserver

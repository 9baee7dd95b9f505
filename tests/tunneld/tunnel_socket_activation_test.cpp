// quelta-tunneld under socket activation: which environments hand it a
// socket, and that it takes only a listening Unix stream socket on
// descriptor 3 and clears the variables so its children do not inherit them.
#include "socket_activation.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace tunneld;

namespace {
// Puts a Unix stream socket on descriptor 3 (listening or not); restores
// whatever was there afterwards.
class Fd3 {
public:
    // `listening` is the only difference between the accepted and the refused case: both get a
    // Unix stream socket bound to `path`.
    Fd3(const QString &path, bool listening) {
        // Has to come before dup2 below, which silently replaces whatever is open there. dup
        // returns -1 when the descriptor is free, and the destructor reads that as nothing to
        // restore.
        m_saved = ::dup(kFirstInheritedFd);
        const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const QByteArray p = QFile::encodeName(path);
        std::memcpy(addr.sun_path, p.constData(), p.size());
        ::bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        if (listening) ::listen(s, 4);
        ::dup2(s, kFirstInheritedFd);
        ::close(s);
    }
    // dup2 closes the test socket as it puts the saved descriptor back; with nothing saved, the
    // test socket is just closed.
    ~Fd3() {
        if (m_saved >= 0) {
            ::dup2(m_saved, kFirstInheritedFd);
            ::close(m_saved);
        } else {
            ::close(kFirstInheritedFd);
        }
    }

private:
    int m_saved = -1;
};
} // namespace

class TunnelSocketActivationTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test pairs this table with environment() by name and runs that function once per row. The
    // pids are measured against the fixed 4242 passed there, so 4241 belongs to somebody else.
    void environment_data() {
        QTest::addColumn<QByteArray>("pid");
        QTest::addColumn<QByteArray>("fds");
        QTest::addColumn<bool>("handed");
        QTest::newRow("one socket for this process") << QByteArray("4242") << QByteArray("1") << true;
        QTest::newRow("meant for another process") << QByteArray("4241") << QByteArray("1") << false;
        QTest::newRow("not socket-activated") << QByteArray() << QByteArray() << false;
        QTest::newRow("no sockets") << QByteArray("4242") << QByteArray("0") << false;
        QTest::newRow("more sockets than the helper has a use for")
            << QByteArray("4242") << QByteArray("2") << false;
        QTest::newRow("garbage") << QByteArray("42x") << QByteArray("1") << false;
    }
    void environment() {
        QFETCH(QByteArray, pid);
        QFETCH(QByteArray, fds);
        QFETCH(bool, handed);
        const auto fd = inheritedSocketFd(pid, fds, 4242);
        QCOMPARE(fd.has_value(), handed);
        // A failed QCOMPARE returns from the function, so the optional is dereferenced only once
        // it is known to hold a value.
        if (handed) QCOMPARE(*fd, kFirstInheritedFd);
    }

    void takesAListeningSocketAndClearsTheVariables() {
        QTemporaryDir dir;
        // Declared after `dir`, so it is destroyed first and descriptor 3 is restored before the
        // directory with the socket file goes.
        Fd3 fd3(dir.filePath(QStringLiteral("s.sock")), true);
        // takeInheritedSocket() gets no pid as an argument, so the variable must name the real
        // process here.
        qputenv("LISTEN_PID", QByteArray::number(::getpid()));
        qputenv("LISTEN_FDS", "1");
        qputenv("LISTEN_FDNAMES", "quelta-tunneld.socket");
        QCOMPARE(takeInheritedSocket(), std::optional<int>(kFirstInheritedFd));
        QVERIFY(!qEnvironmentVariableIsSet("LISTEN_PID"));
        QVERIFY(!qEnvironmentVariableIsSet("LISTEN_FDS"));
        QVERIFY(!qEnvironmentVariableIsSet("LISTEN_FDNAMES"));
    }

    void refusesADescriptorThatIsNotListening() {
        QTemporaryDir dir;
        Fd3 fd3(dir.filePath(QStringLiteral("s.sock")), false);
        qputenv("LISTEN_PID", QByteArray::number(::getpid()));
        qputenv("LISTEN_FDS", "1");
        QCOMPARE(takeInheritedSocket(), std::nullopt);
        // A refusal has to clear the variables too, or a child would still inherit them.
        QVERIFY(!qEnvironmentVariableIsSet("LISTEN_FDS"));
    }
};

QTEST_GUILESS_MAIN(TunnelSocketActivationTest)
#include "tunnel_socket_activation_test.moc"

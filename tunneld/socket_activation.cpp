/*
 * Decides from the environment's text whether one descriptor was handed to this process, then asks
 * the kernel what it really is before the caller gets it.
 */
#include "socket_activation.h"

#include <QtGlobal>

#include <cstdlib>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tunneld {

std::optional<int> inheritedSocketFd(const QByteArray &listenPid, const QByteArray &listenFds, pid_t self) {
    bool pidOk = false;
    bool fdsOk = false;
    const qlonglong pid = listenPid.toLongLong(&pidOk);
    const int fds = listenFds.toInt(&fdsOk);
    // An absent variable arrives as empty text, which does not parse and ends here. With self 812,
    // "812" and "1" give descriptor 3; "812" and "2" give none.
    if (!pidOk || !fdsOk || pid != self || fds != 1) return std::nullopt;
    return kFirstInheritedFd;
}

std::optional<int> takeInheritedSocket() {
    // Read before the clearing below, which happens even when the answer is none.
    const auto fd =
        inheritedSocketFd(qgetenv("LISTEN_PID"), qgetenv("LISTEN_FDS"), static_cast<pid_t>(::getpid()));
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_FDNAMES");
    if (!fd) return std::nullopt;
    int type = 0;
    int listening = 0;
    sockaddr_storage addr{};
    socklen_t len = sizeof type;
    socklen_t alen = sizeof addr;
    if (::getsockopt(*fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM) return std::nullopt;
    // getsockopt overwrites the length, so it is set again.
    len = sizeof listening;
    // A connected stream socket passes the type check too; only a listening one can accept
    // clients.
    if (::getsockopt(*fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || !listening)
        return std::nullopt;
    if (::getsockname(*fd, reinterpret_cast<sockaddr *>(&addr), &alen) != 0 || addr.ss_family != AF_UNIX)
        return std::nullopt;
    ::fcntl(*fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

} // namespace tunneld

#pragma once

#include <QByteArray>

#include <optional>
#include <sys/types.h>

namespace tunneld {

// Socket activation: when the service manager created the helper's socket
// (quelta-tunneld.socket), it hands it over as descriptor 3 and says so in
// LISTEN_PID (this process) and LISTEN_FDS (how many). The helper then uses
// that socket as it is: systemd owns its path, mode and group.
constexpr int kFirstInheritedFd = 3;

// The inherited descriptor, or none when the variables are absent, meant for
// another process (a parent that forgot to clear them), or name anything but
// exactly one socket.
std::optional<int> inheritedSocketFd(const QByteArray &listenPid, const QByteArray &listenFds, pid_t self);

// Reads and then clears the variables (children such as wireguard-go must
// not take the socket for theirs), and checks that descriptor 3 is a
// listening Unix stream socket.
std::optional<int> takeInheritedSocket();

} // namespace tunneld

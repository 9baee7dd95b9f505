// quelta-tunnel-query: tells whether the tunnel helper's tunnel runs, in the
// shape of `sc.exe query`, so the client's service query works the same on
// every system: it runs this program for at most 3 s and looks for "RUNNING".
//
//   quelta-tunnel-query [--socket PATH] [--help]
//
// Prints "STATE : 4  RUNNING" while the tunnel works (a handshake younger
// than the helper's freshness window), "STATE : 1  STOPPED" otherwise (no
// helper, a helper that refuses us, a socket not owned by root, no tunnel). Exit status 0 both ways; 2 on a
// usage error. Answers within about one second whatever the helper does.

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr int kBudgetMs = 1000;

void print(bool running) {
    std::printf("\nSERVICE_NAME: quelta-tunneld\n        STATE              : %s\n\n",
                running ? "4  RUNNING" : "1  STOPPED");
}

int remainingMs(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// The helper's one-line answer to "query", or empty with a reason in `why`.
std::string ask(const std::string &path, std::string &why) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBudgetMs);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        why = "socket path too long";
        return {};
    }
    std::memcpy(addr.sun_path, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        why = std::string("no tunnel helper at ") + path + ": " + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return {};
    }
    // Only root's helper is believed: a socket another user put at the path
    // could claim a tunnel that does not exist.
    struct ucred cred {};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred || cred.uid != 0) {
        why = "the socket at " + path + " does not belong to root";
        ::close(fd);
        return {};
    }
    const std::string request = "{\"id\":1,\"method\":\"query\"}\n";
    // A helper that refuses us answers and hangs up at once: the send may
    // fail while its answer still waits to be read.
    const bool sent =
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
    std::string reply;
    char buf[1024];
    while (reply.find('\n') == std::string::npos && reply.size() < 65536) {
        pollfd p{fd, POLLIN, 0};
        const int ms = remainingMs(deadline);
        if (ms == 0 || ::poll(&p, 1, ms) <= 0) {
            why = "the tunnel helper did not answer in time";
            break;
        }
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        reply.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    if (reply.empty() && why.empty())
        why = sent ? "the tunnel helper closed the connection" : "the tunnel helper refused the request";
    return reply.substr(0, reply.find('\n'));
}

constexpr const char *kDefaultSocket = "/run/quelta-tunneld.sock";

// The options with their defaults, laid out as the helper's --help is
// (packaging/linux/man/quelta-tunnel-query.1 says the same; a test compares them).
void printHelp() {
    std::printf("Usage: quelta-tunnel-query [options]\n"
                "Tells whether the Quelta tunnel is running, in the shape of sc.exe query.\n"
                "\n"
                "Options:\n"
                "  -h, --help       Displays help on commandline options.\n"
                "  --socket <path>  The helper's socket (default: %s).\n",
                kDefaultSocket);
}

} // namespace

int main(int argc, char **argv) {
    std::string socketPath = kDefaultSocket;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            printHelp();
            return 0;
        }
        if (a == "--socket" && i + 1 < argc) {
            socketPath = argv[++i];
        } else if (a.rfind("--socket=", 0) == 0) {
            socketPath = a.substr(9);
        } else {
            std::fprintf(stderr, "usage: quelta-tunnel-query [--socket PATH] (--help: the options)\n");
            return 2;
        }
    }
    std::string why;
    const std::string reply = ask(socketPath, why);
    // The helper writes compact JSON: {"id":1,"ok":true,"result":{"running":true}}
    const bool running =
        reply.find("\"ok\":true") != std::string::npos && reply.find("\"running\":true") != std::string::npos;
    if (reply.find("\"forbidden\"") != std::string::npos)
        why = "the tunnel helper refused this user (not authorised)";
    if (!why.empty()) std::fprintf(stderr, "quelta-tunnel-query: %s\n", why.c_str());
    print(running);
    return 0;
}

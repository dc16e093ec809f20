// Loopback sockets of the protocol fuzz targets (see peer_link.h).
#include "fuzz/peer_link.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace fz {

namespace {

using clock_type = std::chrono::steady_clock;

sockaddr_in make_addr(const char* ip, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

// Clamped at zero so a passed deadline makes poll return at once; a negative timeout would make
// poll wait forever.
int ms_left(clock_type::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// Returns true on any reported event, hang-up and error included, so the caller's recv sees the
// end or the error. A poll interrupted by a signal restarts with the full ms again.
bool wait_for(int fd, short events, int ms) {
    pollfd p{fd, events, 0};
    for (;;) {
        int r = ::poll(&p, 1, ms);
        if (r > 0) return true;
        if (r == 0 || errno != EINTR) return false;
    }
}

}  // namespace

// Binding port 0 lets the kernel choose a free port, read back with getsockname; 0 is returned on
// any failure.
uint16_t free_port(const char* addr) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = make_addr(addr, 0);
    uint16_t port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        socklen_t len = sizeof a;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) port = ntohs(a.sin_port);
    }
    if (fd >= 0) ::close(fd);
    return port;
}

int listen_on(const char* addr, uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = make_addr(addr, port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int accept_within(int listen_fd, int ms) {
    if (!wait_for(listen_fd, POLLIN, ms)) return -1;
    // Returns -1 when nothing arrives within ms.
    return ::accept(listen_fd, nullptr, nullptr);
}

int call_within(const char* addr_from, const char* addr_to, uint16_t port, int ms) {
    auto deadline = clock_type::now() + std::chrono::milliseconds(ms);
    for (;;) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) return -1;
        sockaddr_in src = make_addr(addr_from, 0);
        sockaddr_in dst = make_addr(addr_to, port);
        // The source address is bound first so the peer sees the call come from addr_from; a
        // refused connect is retried every millisecond until the deadline, for a listener that is
        // not up yet.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) == 0 &&
            ::connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) == 0)
            return fd;
        close_abortive(fd);
        if (ms_left(deadline) == 0) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool send_all(int fd, const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (n > 0) {
        // MSG_NOSIGNAL turns a send to a closed peer into an error return instead of a SIGPIPE
        // that would end the process.
        ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

bool read_exact(int fd, void* buf, size_t n, int ms) {
    // One deadline covers the whole read, not each recv; on timeout, end or error it returns false
    // with buf partly filled.
    auto deadline = clock_type::now() + std::chrono::milliseconds(ms);
    auto* p = static_cast<uint8_t*>(buf);
    while (n > 0) {
        if (!wait_for(fd, POLLIN, ms_left(deadline))) return false;
        ssize_t r = ::recv(fd, p, n, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// Discards whatever arrives until the peer closes, an error, or the deadline; a negative fd
// returns at once.
void drain_until_closed(int fd, int ms) {
    auto deadline = clock_type::now() + std::chrono::milliseconds(ms);
    uint8_t buf[4096];
    while (fd >= 0) {
        if (!wait_for(fd, POLLIN, ms_left(deadline))) return;
        ssize_t r = ::recv(fd, buf, sizeof buf, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return;
    }
}

void close_abortive(int& fd) {
    if (fd < 0) return;
    // A zero linger makes close reset the connection and skip TIME_WAIT, and fd is set to -1 so a
    // second call does nothing.
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd);
    fd = -1;
}

}  // namespace fz

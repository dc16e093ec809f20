// The fixture and the plain-socket peers of the network layer's tests.
#include "tests/nsi/nsi_fixture.h"

#include "platform/base/base.h"
#include "task/task.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace nsitest {

// The port base is derived from the process id: pid 12345 gives 10000 + 345 * 20 + 10 = 16910, so
// that process uses 16900 to 16919.
void NsiTest::SetUp() {
    nsi_reset();
    sys_fault_clear();
    trace_reset();
    // Each process owns the ports base - 10 ... base + 9, below the
    // ephemeral range, so that test programs run side by side never meet.
    base = 10000 + (static_cast<int>(getpid()) % 1000) * 20 + 10;
    kstest::write_file(dir / "hosts",
                       "# test nodes\n127.0.0.1 NODE1\n127.0.0.2 NODE2 node2alias\n127.0.0.3 NODE3\n"
                       "127.0.0.4 4NODE\n");
    write_services("");
    setenv("KSHOSTS", (dir / "hosts").c_str(), 1);
    setenv("KSSERVICES", (dir / "services").c_str(), 1);
    // SELECT_TIME is cleared so that every test starts from the default.
    unsetenv("SELECT_TIME");
}

void NsiTest::TearDown() {
    nsi_reset();
    sys_fault_clear();
    trace_reset();
    unsetenv("KSHOSTS");
    unsetenv("KSSERVICES");
    unsetenv("SELECT_TIME");
}

// KSFM gets base and KSFMSERV base + 1; a fixture that moves base must call this again.
void NsiTest::write_services(const std::string& extra) {
    kstest::write_file(dir / "services", "KSFM " + std::to_string(base) + "/tcp\nKSFMSERV " +
                                             std::to_string(base + 1) + "/tcp  # server\n" + extra);
}

// Starts a mailbox with 8 buffers of 512 bytes and default sessions, then attaches the service
// with NN_ADD; either failure gives -1.
int NsiTest::mailbox(const char* node, const char* service, int retry, bool capture) {
    int mbid = -1;
    if (capture) testing::internal::CaptureStdout();
    int rc = netinit(&mbid, node, 8, 512, 0, 0);
    if (capture) testing::internal::GetCapturedStdout();
    if (rc != 0 || mbid < 0) return -1;
    if (netname(mbid, node, NN_ADD, service, "", retry) != 0) return -1;
    return mbid;
}

// Each try gets a fresh message with the same time-out and buffer; the first success is returned,
// otherwise the last failed message.
Netmsg wait_event(int mbid, int timeout_ms, int calls, char* buffer, int length) {
    Netmsg m{};
    for (int i = 0; i < calls; ++i) {
        m = Netmsg{};
        m.timeout = timeout_ms;
        m.buffer = buffer;
        m.length = length;
        if (netreceive(mbid, &m) == 0) break;
    }
    return m;
}

Fd::~Fd() { reset(); }

// The descriptor held so far is closed before the new one is taken, so each Fd closes what it
// holds exactly once.
void Fd::reset(int f) {
    if (fd >= 0) ::close(fd);
    fd = f;
}

namespace {

sockaddr_in addr_of(const char* ip, int port) {
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, ip, &sin.sin_addr);
    return sin;
}

}  // namespace

// Any failed step closes the socket and gives -1; with port 0 the chosen port is read back through
// getsockname.
int peer_listen(const char* ip, int port, int backlog, int* port_out) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sin = addr_of(ip, port);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) < 0 || ::listen(fd, backlog) < 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    socklen_t len = sizeof sin;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len);
    if (port_out) *port_out = ntohs(sin.sin_port);
    return fd;
}

int peer_connect(const char* src_ip, const char* dst_ip, int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in src = addr_of(src_ip, 0);
    sockaddr_in dst = addr_of(dst_ip, port);
    // Binding the source first decides which loopback address, and so which node, the layer sees
    // calling; source port 0 lets the system choose.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) < 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int peer_accept(int lfd, int timeout_ms) {
    pollfd p{lfd, POLLIN, 0};
    // The poll bounds the wait, so a call that never arrives gives -1 instead of hanging.
    if (::poll(&p, 1, timeout_ms) <= 0) return -1;
    return ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
}

bool peer_send(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // Sends are repeated until every byte is out; MSG_NOSIGNAL turns a closed peer into an
        // error return instead of a signal.
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Reads until n bytes, the deadline, end of stream or an error, and returns whatever arrived; an
// empty result means nothing came before the peer closed or the time ran out.
std::string peer_recv(int fd, size_t n, int timeout_ms) {
    std::string out;
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    while (out.size() < n) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        // The remaining time is worked out again on every pass, so many short reads still end at
        // the deadline.
        long spent = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (spent >= timeout_ms) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout_ms - spent)) <= 0) break;
        char buf[65536];
        size_t want = n - out.size() < sizeof buf ? n - out.size() : sizeof buf;
        ssize_t got = ::recv(fd, buf, want, 0);
        if (got <= 0) break;
        out.append(buf, static_cast<size_t>(got));
    }
    return out;
}

std::string port_msg(int port) {
    // Two bytes, low byte first: 1000 gives 0xE8 then 0x03.
    return std::string{static_cast<char>(port & 0xFF), static_cast<char>((port >> 8) & 0xFF)};
}

void pause_ms(int ms) {
    // Splits milliseconds into seconds and nanoseconds: 300 becomes 0 s and 300000000 ns.
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

}  // namespace nsitest

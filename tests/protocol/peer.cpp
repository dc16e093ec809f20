// The scriptable server-side peer of the protocol tests (see peer.h).
// Plain blocking sockets, every wait sliced by poll so that a stop
// request or a deadline ends it.
#include "tests/protocol/peer.h"

#include "KSFMLib/pkt_format.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace peer {
namespace {

using clock_type = std::chrono::steady_clock;
constexpr int STEP_MS = 10000;   // longest wait of one step
// Every poll and sleep uses this slice, so a stop_ set by finish or the destructor is noticed
// within about 50 ms even inside a STEP_MS wait.
constexpr int SLICE_MS = 50;

// Builds an IPv4 address with the port in network byte order; port 0 lets bind pick a free one.
sockaddr_in make_addr(const std::string& ip, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    return a;
}

// Takes the descriptor by reference so the member itself becomes -1, which makes a second close
// harmless and lets other steps see that the connection is gone.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

// Binds to port 0 on the loopback so the kernel chooses a port, reads it back with getsockname,
// and closes the socket again; returns 0 when socket, bind or getsockname fails.
uint16_t free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = make_addr("127.0.0.1", 0);
    uint16_t port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        socklen_t len = sizeof a;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) port = ntohs(a.sin_port);
    }
    if (fd >= 0) ::close(fd);
    return port;
}

// The send buffer starts as bufsize zero bytes with only the two start markers set. SO_REUSEADDR
// lets a port still in TIME_WAIT from an earlier test be bound again. If bind or listen fails,
// listen_fd_ ends at -1, which listening() reports.
test_peer::test_peer(int bufsize, uint16_t serv_port, std::string addr, std::string extra_addr)
    : bufsize_(bufsize), addr_(std::move(addr)), extra_addr_(std::move(extra_addr)), serv_port_(serv_port),
      sendbuf_(static_cast<size_t>(bufsize), 0) {
    sendbuf_[PH_SOH] = PKT_SOH;
    sendbuf_[PH_SOT] = PKT_SOT;
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = make_addr(addr_, serv_port_);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_fd_, 5) != 0)
        close_fd(listen_fd_);
}

// stop_ is set before the join so that any poll slice or pause in play returns within about
// SLICE_MS; the descriptors are closed only after the thread can no longer use them.
test_peer::~test_peer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    close_fd(listen_fd_);
    close_fd(accepted_fd_);
    close_fd(callback_fd_);
    close_fd(extra_fd_);
}

// play reads script_ on the new thread without the lock, so script_ must stay untouched until
// finish has joined.
void test_peer::run(std::vector<step> script) {
    script_ = std::move(script);
    thread_ = std::thread([this] { play(); });
}

// Checks done_ every SLICE_MS. On time-out it sets stop_ so that the join returns promptly.
// Because fail keeps the first reason, a step that failed earlier is still the one reported. The
// default of 20000 ms exceeds STEP_MS, so a single stuck step reports its own failure first.
bool test_peer::finish(int timeout_ms) {
    auto deadline = clock_type::now() + std::chrono::milliseconds(timeout_ms);
    while (!done_ && clock_type::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(SLICE_MS));
    if (!done_) {
        stop_ = true;
        fail("script did not end in time");
    }
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> lock(mu_);
    return error_.empty();
}

// Returns a copy taken under the lock, so the test can read while play is still appending.
std::vector<packet> test_peer::received() {
    std::lock_guard<std::mutex> lock(mu_);
    return received_;
}

std::string test_peer::error() {
    std::lock_guard<std::mutex> lock(mu_);
    return error_;
}

// Only the first reason is kept. Returning false lets callers write "return fail(...)" or "fd >= 0
// || fail(...)".
bool test_peer::fail(const std::string& why) {
    std::lock_guard<std::mutex> lock(mu_);
    if (error_.empty()) error_ = why;
    return false;
}

// Returns a reference so that CLOSE resets the member itself; CALLBACK_CONN, the only remaining
// value, maps to callback_fd_.
int& test_peer::fd_of(conn c) {
    if (c == EXTRA_CONN) return extra_fd_;
    if (c == ACCEPTED_CONN) return accepted_fd_;
    return callback_fd_;
}

// Stops at the first failing step or at a stop request; done_ is set in every case, and finish
// waits on it.
void test_peer::play() {
    for (size_t i = 0; i < script_.size() && !stop_; ++i) {
        if (!do_step(script_[i])) {
            fail("step " + std::to_string(i) + " failed: " + error());
            break;
        }
    }
    done_ = true;
}

namespace {

// Waits until fd is ready for events, at most ms, or until stop is set.
bool wait_ready(int fd, short events, int ms, const std::atomic<bool>& stop) {
    // The whole wait of ms is cut into polls of at most SLICE_MS so that stop is checked between
    // them; for example, 10000 ms is up to 200 polls. Any returned event counts as ready,
    // including an error or hang-up, which the following recv then reports as 0 or -1.
    auto deadline = clock_type::now() + std::chrono::milliseconds(ms);
    while (!stop) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, events, 0};
        int r = ::poll(&p, 1, static_cast<int>(left < SLICE_MS ? left : SLICE_MS));
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
    }
    return false;
}

// Reads exactly n bytes; 1 done, 0 the other side closed, -1 time-out or error.
int read_exact(int fd, uint8_t* buf, size_t n, int ms, const std::atomic<bool>& stop) {
    // TCP can deliver one packet in pieces, hence the loop. Each piece gets the full ms again, so
    // a slow trickle can take longer than ms in total.
    size_t got = 0;
    while (got < n) {
        if (!wait_ready(fd, POLLIN, ms, stop)) return -1;
        ssize_t r = ::recv(fd, buf + got, n - got, 0);
        if (r == 0) return 0;
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        got += static_cast<size_t>(r);
    }
    return 1;
}

}  // namespace

// The socket is bound to the address from before connecting, so the client sees the call come from
// that node's address. It then sends serv_port_ as two bytes, low byte first, which is the same
// layout ACCEPT decodes. Returns -1 after STEP_MS or on stop.
int test_peer::call(const std::string& from, uint16_t port) {
    // The client listens only after its own call has connected, so a
    // refused call is tried again for a while.
    auto deadline = clock_type::now() + std::chrono::milliseconds(STEP_MS);
    while (!stop_ && clock_type::now() < deadline) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in src = make_addr(from, 0);
        sockaddr_in dst = make_addr("127.0.0.1", port);
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) == 0 &&
            ::connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) == 0) {
            // For example, port 0x1F90 goes out as 0x90, 0x1F.
            uint8_t msg[2] = {static_cast<uint8_t>(serv_port_ & 0xFF), static_cast<uint8_t>(serv_port_ >> 8)};
            if (::send(fd, msg, 2, MSG_NOSIGNAL) == 2) return fd;
        }
        if (fd >= 0) ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(SLICE_MS));
    }
    return -1;
}

// Always sends exactly bufsize_ bytes from data, looping because send may take fewer. MSG_NOSIGNAL
// turns a closed connection into an error instead of SIGPIPE ending the test process. A return of
// 0 also counts as a failure.
bool test_peer::send_packet(int fd, const uint8_t* data) {
    if (fd < 0) return fail("no connection to send on");
    size_t done = 0;
    size_t n = static_cast<size_t>(bufsize_);
    while (done < n) {
        ssize_t r = ::send(fd, data + done, n - done, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return fail("send failed");
        done += static_cast<size_t>(r);
    }
    return true;
}

bool test_peer::do_step(const step& s) {
    switch (s.what) {
    case ACCEPT: {
        // A new login: the previous one's connections go, sequences restart.
        close_fd(accepted_fd_);
        close_fd(callback_fd_);
        seq_ = 0;
        // The start markers are cleared too, so an ANSWER before any DATA step sends an all-zero
        // buffer except for its type byte.
        std::fill(sendbuf_.begin(), sendbuf_.end(), 0);
        if (listen_fd_ < 0 || !wait_ready(listen_fd_, POLLIN, STEP_MS, stop_)) return fail("no call came");
        accepted_fd_ = ::accept(listen_fd_, nullptr, nullptr);
        uint8_t msg[2];
        if (accepted_fd_ < 0 || read_exact(accepted_fd_, msg, 2, STEP_MS, stop_) != 1)
            return fail("no port message");
        // Reassembled low byte first: {0x90, 0x1F} gives 0x1F90.
        client_port_ = static_cast<uint16_t>(msg[0] | (msg[1] << 8));
        return true;
    }
    case CALLBACK:
        // Calls back to the port read by the latest ACCEPT; before any ACCEPT that port is 0.
        callback_fd_ = call(addr_, client_port_);
        return callback_fd_ >= 0 || fail("call back failed");
    case EXTRA_CALL:
        extra_fd_ = call(extra_addr_, client_port_);
        return extra_fd_ >= 0 || fail("extra call failed");
    case ANSWER:
        // Only the type byte changes, so the header, sums and data of the last DATA step go out
        // unchanged.
        sendbuf_[PH_TYPE] = static_cast<uint8_t>(s.arg);
        return send_packet(fd_of(s.on), sendbuf_.data());
    case DATA: {
        // The data area is cleared first so shorter text leaves no bytes of the previous packet,
        // and text longer than the area is cut. The markers are restored because F_SOH or F_SOT
        // may have zeroed them in the previous step.
        std::memset(sendbuf_.data() + PKT_HDR_LEN, 0, sendbuf_.size() - PKT_HDR_LEN);
        std::memcpy(sendbuf_.data() + PKT_HDR_LEN, s.data.data(),
                    std::min(s.data.size(), sendbuf_.size() - PKT_HDR_LEN));
        sendbuf_[PH_SOH] = PKT_SOH;
        sendbuf_[PH_SOT] = PKT_SOT;
        // A packet with a fault does not move the counter, so the next good
        // one carries the sequence the client still expects.
        uint8_t seq = s.faults & F_OLD_SEQ ? seq_
                      : s.faults & F_SEQ   ? static_cast<uint8_t>(seq_ + 2)
                      : s.faults           ? static_cast<uint8_t>(seq_ + 1)
                                           : ++seq_;
        // For the sequence above with seq_ at 4: a good packet gets 5 and moves seq_ to 5, F_SEQ
        // gives 6, F_OLD_SEQ gives 4, and any other fault gives 5 while seq_ stays at 4; at 255,
        // ++seq_ wraps to 0. F_BIG_COUNT claims one byte more than the data area, for example
        // bufsize_ - PKT_HDR_LEN + 1.
        int count = s.faults & F_BIG_COUNT ? bufsize_ - PKT_HDR_LEN + 1 : s.arg;
        pkt_seal(sendbuf_, count, seq);
        // The faults are applied after sealing so the seal does not undo them; here the low bit of
        // the buffer's last byte flips.
        if (s.faults & F_DATA_SUM) sendbuf_[sendbuf_.size() - 1] ^= 0x01;
        if (s.faults & F_HDR_SUM) sendbuf_[PH_HCHK] ^= 0xFF;
        if (s.faults & F_SOH) sendbuf_[PH_SOH] = 0;
        if (s.faults & F_SOT) sendbuf_[PH_SOT] = 0;
        return send_packet(fd_of(s.on), sendbuf_.data());
    }
    case RAW: {
        // No sealing and no sequence: the bytes are truncated or zero-padded to bufsize_, and seq_
        // is untouched.
        std::vector<uint8_t> raw(static_cast<size_t>(bufsize_), 0);
        std::memcpy(raw.data(), s.data.data(), std::min(s.data.size(), raw.size()));
        return send_packet(fd_of(s.on), raw.data());
    }
    case RECV: {
        // Always reads from the accepted call, whatever s.on says, and records the packet under
        // ACCEPTED_CONN.
        std::vector<uint8_t> buf(static_cast<size_t>(bufsize_));
        if (accepted_fd_ < 0 || read_exact(accepted_fd_, buf.data(), buf.size(), STEP_MS, stop_) != 1)
            return fail("no packet from the client");
        std::lock_guard<std::mutex> lock(mu_);
        received_.push_back({ACCEPTED_CONN, std::move(buf)});
        return true;
    }
    case PAUSE:
        // Sleeps in whole slices, so the pause rounds up: arg 120 sleeps 3 × 50 = 150 ms, and an
        // arg of 0 or less does not wait.
        for (int waited = 0; waited < s.arg && !stop_; waited += SLICE_MS)
            std::this_thread::sleep_for(std::chrono::milliseconds(SLICE_MS));
        return true;
    case CLOSE:
        // After this, send steps on that connection fail with "no connection to send on" until
        // CALLBACK, EXTRA_CALL or ACCEPT sets it again.
        close_fd(fd_of(s.on));
        return true;
    case WAIT_EOF: {
        // Bytes still arriving are read and dropped. A zero or negative recv ends the step
        // successfully; a deadline or stop in wait_ready ends the loop as a failure.
        uint8_t b[256];
        auto deadline = clock_type::now() + std::chrono::milliseconds(STEP_MS);
        while (accepted_fd_ >= 0 && clock_type::now() < deadline) {
            if (!wait_ready(accepted_fd_, POLLIN, STEP_MS, stop_)) break;
            ssize_t r = ::recv(accepted_fd_, b, sizeof b, 0);
            if (r <= 0) return true;  // closed (a reset counts too)
        }
        return fail("the client did not close its call");
    }
    }
    // Reached only for an op value that none of the cases handles.
    return fail("unknown step");
}

}  // namespace peer

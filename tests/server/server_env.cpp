// The server tests' nodes, the client-side helpers and the bare client
// (see server_env.h).
#include "tests/server/server_env.h"

#include "KSFMLib/ksfmlib.h"
#include "KSFMLib/pkt_format.h"
#include "platform/kernel/kernel.h"
#include "tests/e2e/child.h"

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace srvtest {

// ---------------------------------------------------------------------------
// Child programs.

int run(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& out_file) {
    // Forwards to kstest::run with the output file and environment in that function's order, and
    // with LIMIT_MS as the time after which the child is killed.
    return kstest::run(argv, out_file, LIMIT_MS, env);
}

// ---------------------------------------------------------------------------
// The nodes.

void ServerTest::SetUp() {
    // A fresh ProtoEnv for every test; nothing else is set up when it is not ok(), and TearDown
    // releases it last.
    env = std::make_unique<pt::ProtoEnv>();
    ASSERT_TRUE(env->ok());
    // Both drive directories must exist before the server starts, since KSDRIVES hands them to it
    // as drives C and D.
    fs::create_directories(dir / "c");
    fs::create_directories(dir / "d");
    // The last entry must stay KSRTDB's: start() replaces server_env.back() with "KSRTDB=" and the
    // printing node's tag file.
    server_env = {"KSDRIVES=C=" + dir.path() + "/c,D=" + dir.path() + "/d", "KSRTDB"};
}

// Order matters: the server is stopped with SIGTERM and its exit code checked first, so the output
// scanned afterwards includes what it writes while exiting. kill_and_reap then covers a server
// that outlived LIMIT_MS and the spooler, which is never signalled otherwise.
void ServerTest::TearDown() {
    // Every test ends with the server still up and stopping cleanly, and
    // nothing found wrong in it (sanitizer builds report into its output).
    if (server.running()) {
        server.signal(SIGTERM);
        EXPECT_EQ(server.wait_exit(LIMIT_MS), 0) << log();
    }
    EXPECT_EQ(log().find("Sanitizer"), std::string::npos) << log();
    EXPECT_EQ(log().find("runtime error"), std::string::npos) << log();
    server.kill_and_reap();
    spooler.kill_and_reap();
    env.reset();
}

// The caller's args come first and --bufsize last, so every start passes the packet size
// explicitly, 512 unless opt says otherwise.
bool ServerTest::start(const server_options& opt) {
    std::vector<std::string> argv = {kstest::program("ksfmserv")};
    argv.insert(argv.end(), opt.args.begin(), opt.args.end());
    argv.push_back("--bufsize");
    argv.push_back(std::to_string(opt.bufsize));
    // Printing needs a tag file with spool_req and spool_rep, a global table mapping identifiers
    // 30 and 31 to them, and a running ksspool. The server is pointed at the same tag file only
    // after ksspool reports "serving", so both share its tags.
    if (opt.printing) {
        std::string db = dir / "node2.db";
        std::string defs = "env KSAPP " + dir.path() +
                           "/app2\nenv KSNAME NODE2\nenv KSDOMAIN shared\nenv KSUSER srv\n"
                           "tag spool_req message\ntag spool_rep message\n";
        char err[256] = "";
        // The error text from kernel_db_create is dropped; start() only reports false.
        if (kernel_db_create(db.c_str(), defs.c_str(), err, sizeof err) != 0) return false;
        fs::create_directories(dir / "app2/shared/ct");
        std::vector<std::string> node2 = {"KSRTDB=" + db};
        if (run({kstest::program("ksct"), "global", dir / "app2/shared/ct/global.ct", "30=spool_req", "31=spool_rep"},
                node2, dir / "ksct.out") != 0)
            return false;
        spooler = proc({kstest::program("ksspool"), "-o", dir / "printed"}, dir / "ksspool.out", node2);
        if (!kstest::wait_until([&] { return kstest::read_file(dir / "ksspool.out").find("serving") != std::string::npos; },
                                LIMIT_MS))
            return false;
        // Done last, so a failure in any earlier step leaves server_env unchanged.
        server_env.back() = "KSRTDB=" + db;
    }
    server = proc(argv, dir / "ksfmserv.out", server_env);
    // The wait also ends early when wait_exit with no time to wait gives something other than -1,
    // meaning the server has already ended. wait_until's own result is ignored; the line below
    // decides.
    kstest::wait_until([&] { return log().find("listening on") != std::string::npos || server.wait_exit(0) != -1; },
                       LIMIT_MS);
    // Both are needed: a server that printed "listening on" and then exited gives false.
    return server.running() && log().find("listening on") != std::string::npos;
}

int ServerTest::stop() {
    server.signal(SIGTERM);
    return server.wait_exit(LIMIT_MS);
}

// Rereads the whole output file on each call, so it includes everything written up to that moment.
std::string ServerTest::log() { return kstest::read_file(dir / "ksfmserv.out"); }

// Creates any missing parent directories, so tests can place a file at any depth on a drive.
void ServerTest::make(const std::string& host_path, const std::string& data) {
    fs::create_directories(fs::path(host_path).parent_path());
    kstest::write_file(host_path, data);
}

// ---------------------------------------------------------------------------
// The client side.

outcome command(char letter, const std::string& arg, bool data, bool with_status) {
    // Every field starts at -1, so a step never reached stays -1; a refused login, for example,
    // leaves reply, end and status at -1.
    outcome o;
    o.login = rlogin("NODE2");
    if (o.login != 0) return o;
    o.reply = sendcmd(letter, arg);
    // A refused command still logs out, but with 0 rather than the 1 used after a complete
    // conversation.
    if (o.reply != 0) {
        client_logout(0);
        return o;
    }
    if (data) {
        int n;
        while ((n = recvpkt()) > 0) o.packets.emplace_back(reinterpret_cast<const char*>(Recv_buf) + PKT_HDR_LEN, n);
        o.end = n;
        // After a failed receive the sessions are closed rather than logged out, and no status is
        // read.
        if (n < 0) {
            close_sessions();
            return o;
        }
    }
    if (with_status) o.status = recv_status();
    client_logout(1);
    return o;
}

int send_data(const std::string& bytes) {
    // room is the data space per packet. With a room of 500, for example, 1200 bytes go as packets
    // of 500, 500 and 200, then an empty packet; empty input sends only the empty packet.
    size_t room = static_cast<size_t>(BUFSIZE - PKT_HDR_LEN);
    for (size_t at = 0; at < bytes.size(); at += room) {
        size_t n = std::min(room, bytes.size() - at);
        // The whole data area is cleared each time, so a shorter last packet carries no bytes left
        // from the one before.
        std::memset(Send_buf + PKT_HDR_LEN, 0, room);
        std::memcpy(Send_buf + PKT_HDR_LEN, bytes.data() + at, n);
        // The first packet that fails ends the transfer with -1, and no end of data is sent.
        if (sendpkt(static_cast<int>(n)) != 0) return -1;
    }
    std::memset(Send_buf + PKT_HDR_LEN, 0, room);
    return sendpkt(0);
}

std::string joined(const std::vector<std::string>& parts) {
    std::string s;
    for (const auto& p : parts) s += p;
    return s;
}

// ---------------------------------------------------------------------------
// The bare client.

namespace {

// inet_pton's result is not checked; only literal IPv4 addresses are passed in.
sockaddr_in addr_of(const char* ip, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

// True only when poll reports an event within ms; a time-out or a poll error gives false. A closed
// peer also wakes poll, and the recv that follows reports it.
bool wait_fd(int fd, short events, int ms) {
    pollfd p{fd, events, 0};
    return ::poll(&p, 1, ms) > 0;
}

// Gathers exactly n bytes. It fails on a time-out, a closed peer (recv 0) or an error. ms bounds
// each wait rather than the whole read, so a slow trickle can take longer than ms in total.
bool read_all(int fd, uint8_t* buf, size_t n, int ms) {
    size_t got = 0;
    while (got < n) {
        if (!wait_fd(fd, POLLIN, ms)) return false;
        ssize_t r = ::recv(fd, buf + got, n - got, 0);
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

// Setting -1 lets drop() and the destructor run any number of times without closing a descriptor
// twice.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

// rbuf_ holds exactly one packet: every packet on the wire is bufsize bytes long, and read_packet
// always reads rbuf_.size() bytes.
raw_client::raw_client(uint16_t serv_port, int bufsize)
    : bufsize_(bufsize), serv_port_(serv_port), rbuf_(static_cast<size_t>(bufsize)) {}

raw_client::~raw_client() { drop(); }

void raw_client::drop() {
    close_fd(call_fd_);
    close_fd(back_fd_);
    close_fd(listen_fd_);
}

bool raw_client::connected_then_dropped() {
    call_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from = addr_of("127.0.0.1", 0), to = addr_of("127.0.0.2", serv_port_);
    if (::bind(call_fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) return false;
    if (::connect(call_fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return false;
    if (!wait_fd(call_fd_, POLLIN, 5000)) return false;
    char b;
    return ::recv(call_fd_, &b, 1, 0) <= 0;
}

// Two connections: this client listens on a port picked by the system, calls the server, and sends
// that port. The server calls back on it, and two bytes must then arrive on the back connection.
// Packets to the server go on call_fd_; packets from it come on back_fd_.
bool raw_client::login() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in here = addr_of("127.0.0.1", 0);
    socklen_t len = sizeof here;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&here), sizeof here) != 0 || ::listen(listen_fd_, 5) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&here), &len) != 0)
        return false;
    uint16_t port = ntohs(here.sin_port);
    call_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from = addr_of("127.0.0.1", 0), to = addr_of("127.0.0.2", serv_port_);
    if (::bind(call_fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(call_fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
        return false;
    // Low byte first: port 40000 (0x9C40), for example, goes as 0x40 then 0x9C.
    uint8_t msg[2] = {static_cast<uint8_t>(port & 0xFF), static_cast<uint8_t>(port >> 8)};
    if (::send(call_fd_, msg, 2, MSG_NOSIGNAL) != 2) return false;
    if (!wait_fd(listen_fd_, POLLIN, 5000)) return false;
    back_fd_ = ::accept(listen_fd_, nullptr, nullptr);
    // The two bytes read back overwrite msg and are not checked; only their arrival within 5 s
    // counts.
    return back_fd_ >= 0 && read_all(back_fd_, msg, 2, 5000);
}

// False without a back connection, so reading before login() fails at once instead of polling -1.
bool raw_client::read_packet(int ms) { return back_fd_ >= 0 && read_all(back_fd_, rbuf_.data(), rbuf_.size(), ms); }

// The packet stays in rbuf_, where last_data() reads it.
int raw_client::next_type(int ms) { return read_packet(ms) ? rbuf_[PH_TYPE] : -1; }

// The header's count decides how much data is returned, not the packet's size.
std::string raw_client::last_data() const {
    pkt_hdr h = pkt_hdr_decode(rbuf_);
    return std::string(reinterpret_cast<const char*>(rbuf_.data()) + PKT_HDR_LEN, static_cast<size_t>(pkt_hdr_count(h)));
}

// Data longer than the packet's data area is cut to fit. sseq_ is incremented before sealing, so
// the first packet carries 1, and as a uint8_t it wraps from 255 to 0.
bool raw_client::send(const std::string& data, bool bad_sum, int count) {
    std::vector<uint8_t> pkt(static_cast<size_t>(bufsize_), 0);
    pkt[PH_SOH] = PKT_SOH;
    pkt[PH_SOT] = PKT_SOT;
    size_t n = std::min(data.size(), pkt.size() - PKT_HDR_LEN);
    std::memcpy(pkt.data() + PKT_HDR_LEN, data.data(), n);
    pkt_seal(pkt, count >= 0 ? count : static_cast<int>(n), ++sseq_);
    // When the data fills the whole data area, the flipped byte lies inside the counted data.
    if (bad_sum) pkt[pkt.size() - 1] ^= 0x01;   // beyond the count; the sum is left stale
    return ::send(call_fd_, pkt.data(), pkt.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(pkt.size());
}

// Only the header markers and the type are set: no seal and no sequence number, and sseq_ is left
// as it is.
bool raw_client::answer(uint8_t type) {
    std::vector<uint8_t> pkt(static_cast<size_t>(bufsize_), 0);
    pkt[PH_SOH] = PKT_SOH;
    pkt[PH_TYPE] = type;
    pkt[PH_SOT] = PKT_SOT;
    return ::send(call_fd_, pkt.data(), pkt.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(pkt.size());
}

}  // namespace srvtest

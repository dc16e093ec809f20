// Fuzz target: the client's packet receiving path fed by a server that
// sends arbitrary bytes.  Each input is one conversation on the loopback:
// the client (this node, NODE1) logs in to NODE2, where a thread of this
// program plays the server: it takes the call, calls back, sends the
// bytes the input describes, and ends its side of the connection.  The
// client meanwhile runs the operations the input picks (recvpkt,
// wait_for_ok, recvack, sendcmd, recv_status, the logout) and then closes
// its sessions.  Every wait is bounded; the conversation must end.
//
// Input: two bytes choosing up to five operations (three bits each), then
// chunks of what the server sends, each led by a control byte:
//   0 raw: a length byte and that many bytes, as they are;
//   1 data packet: a count byte, a length byte and the data, sealed with
//     the next sequence number (valid sums);
//   2 answer: a type byte (ACK, NAK, DATA, BUSY, or any value when the
//     high bit is set): the server's send buffer with only the type set;
//   3 data packet with a chosen sequence byte, then as 1.
#include "fuzz/fuzz_util.h"
#include "fuzz/peer_link.h"

#include "KSFMLib/ksfmlib.h"
#include "KSFMLib/pkt_format.h"
#include "NSIWin/nsi.h"
#include "platform/kernel/kernel.h"
#include "support/support.h"
#include "task/task.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace {

constexpr int BUF = 64;             // packet size of this node and its peer
constexpr int PEER_WAIT_MS = 3000;  // longest wait of one server step
constexpr int RECV_LOOP_MAX = 64;   // recvpkt calls of one operation

uint16_t Ksfm_port, Serv_port;
int Listen_fd = -1;

// One conversation handed to the server thread.
struct job_state {
    std::mutex mu;
    std::condition_variable cv;
    std::string bytes;
    bool posted = false;
    bool done = false;
    std::atomic<bool> client_done{false};
};
// Never destroyed: the server thread waits on it until the process ends.
job_state& Job = *new job_state;

void serve(const std::string& bytes) {
    int acc = -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(PEER_WAIT_MS);
    // The call may never come (the client gave up): look in short slices.
    while (acc < 0 && !Job.client_done && std::chrono::steady_clock::now() < deadline)
        acc = fz::accept_within(Listen_fd, 20);
    uint8_t port_msg[2];
    if (acc < 0 || !fz::read_exact(acc, port_msg, 2, PEER_WAIT_MS)) {
        fz::close_abortive(acc);
        return;
    }
    uint16_t client_port = static_cast<uint16_t>(port_msg[0] | (port_msg[1] << 8));
    int cb = fz::call_within("127.0.0.2", "127.0.0.1", client_port, PEER_WAIT_MS);
    if (cb >= 0) {
        uint8_t mine[2] = {static_cast<uint8_t>(Serv_port & 0xFF), static_cast<uint8_t>(Serv_port >> 8)};
        if (fz::send_all(cb, mine, 2)) (void)fz::send_all(cb, bytes.data(), bytes.size());
        ::shutdown(cb, SHUT_WR);  // the client sees the end after the bytes
    }
    // Until the client hangs up both sessions (it reads the end of what
    // was sent, then closes).
    fz::drain_until_closed(acc, PEER_WAIT_MS);
    fz::drain_until_closed(cb, PEER_WAIT_MS);
    fz::close_abortive(acc);
    fz::close_abortive(cb);
}

void server_thread() {
    for (;;) {
        std::string bytes;
        {
            std::unique_lock<std::mutex> lock(Job.mu);
            Job.cv.wait(lock, [] { return Job.posted; });
            Job.posted = false;
            bytes.swap(Job.bytes);
        }
        serve(bytes);
        std::lock_guard<std::mutex> lock(Job.mu);
        Job.done = true;
        Job.cv.notify_all();
    }
}

bool set_up() {
    const std::string& dir = fz::scratch_dir();
    std::string app = dir + "/app";
    fz::make_dirs(app + "/net");
    std::string local = "NODE1\nBUFSIZE=" + std::to_string(BUF) + "\n";
    fz::write_file(app + "/net/local", local.data(), local.size());
    std::string hosts = "127.0.0.1 NODE1\n127.0.0.2 NODE2\n";
    fz::write_file(dir + "/hosts", hosts.data(), hosts.size());
    Ksfm_port = fz::free_port("127.0.0.1");
    do Serv_port = fz::free_port("127.0.0.2");
    while (Serv_port == Ksfm_port);
    std::string services = "KSFM " + std::to_string(Ksfm_port) + "/tcp\nKSFMSERV " + std::to_string(Serv_port) + "/tcp\n";
    fz::write_file(dir + "/services", services.data(), services.size());
    setenv("KSHOSTS", (dir + "/hosts").c_str(), 1);
    setenv("KSSERVICES", (dir + "/services").c_str(), 1);
    setenv("SELECT_TIME", "2", 1);
    if (!fz::make_tag_db("env KSAPP " + app +
                         "\nenv KSNAME NODE1\nenv KSDOMAIN shared\nenv KSUSER operator\n"
                         "task KSFM status=ksfm_status message=ksfm_msg\n"
                         "tag ksfm_status analog\ntag ksfm_msg message\n"))
        return false;
    Task.id = kernel_init_task("KSFM", "Kestrane File Manager");
    if (Task.id < 0 || kernel_get_task_info(Task.id, &Task.info) != 0) return false;
    Task.app_dir = Task.info.app_dir;
    Task.status_tag = Task.info.status_tag;
    Task.message_tag = Task.info.message_tag;
    Fm_opts.login_timeout = 1;
    Fm_opts.recv_timeout = 1;
    Fm_opts.ack_timeout = 2;
    init_net("FMC", 1);
    Proto.ready_wait_ms = 2000;
    if (!Net_up || BUFSIZE != BUF) return false;
    Listen_fd = fz::listen_on("127.0.0.2", Serv_port);
    if (Listen_fd < 0) return false;
    std::thread(server_thread).detach();
    return true;
}

// What the server sends, from the chunks of the input.
std::string server_bytes(fz::reader& r) {
    std::string out;
    std::vector<uint8_t> pkt(BUF, 0);
    pkt[PH_SOH] = PKT_SOH;
    pkt[PH_SOT] = PKT_SOT;
    uint8_t seq = 0;
    while (r.n > 0) {
        uint8_t ctl = r.byte();
        switch (ctl & 3) {
        case 0:
            out += r.take(r.byte());
            break;
        case 2: {
            uint8_t t = r.byte();
            pkt[PH_TYPE] = t & 0x80 ? t : static_cast<uint8_t>(PKT_ACK + (t & 3));
            out.append(reinterpret_cast<const char*>(pkt.data()), pkt.size());
            break;
        }
        default: {
            uint8_t s = (ctl & 3) == 3 ? r.byte() : ++seq;
            int count = r.byte();
            std::string_view d = r.take(r.byte());
            std::fill(pkt.begin() + PKT_HDR_LEN, pkt.end(), 0);
            std::memcpy(pkt.data() + PKT_HDR_LEN, d.data(), std::min<size_t>(d.size(), BUF - PKT_HDR_LEN));
            pkt[PH_SOH] = PKT_SOH;
            pkt[PH_SOT] = PKT_SOT;
            pkt_seal(pkt, count, s);
            out.append(reinterpret_cast<const char*>(pkt.data()), pkt.size());
            break;
        }
        }
    }
    return out;
}

// One operation of the client; false when the conversation is over.
bool client_op(int op) {
    switch (op) {
    case 0:
        for (int i = 0; i < RECV_LOOP_MAX; ++i) {
            int n = recvpkt();
            FUZZ_CHECK(n == PKT_FAIL || (n >= 0 && n <= BUF - PKT_HDR_LEN));
            if (n <= 0) return false;
        }
        return true;
    case 1:
        return wait_for_ok() == PKT_OK;
    case 2: {
        int rc = sendcmd(CL_LIST, "C:\\data\\*.*");
        FUZZ_CHECK(rc == 0 || rc == REMOTE_REFUSED || rc == REMOTE_NETFAIL);
        return rc == 0;
    }
    case 3:
        (void)recv_status();
        return true;
    case 4:
        std::memset(Send_buf + PKT_HDR_LEN, 'd', 10);
        return sendpkt(10) == PKT_OK;
    case 5:
        return recvack(0) == PKT_ACKED;
    case 6:
        client_logout(1);
        return false;
    default: {
        int n = recvpkt();
        FUZZ_CHECK(n == PKT_FAIL || (n >= 0 && n <= BUF - PKT_HDR_LEN));
        return n > 0;
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = set_up();
    FUZZ_CHECK(ready);
    fz::reader r{data, size};
    unsigned ops = r.u16();
    {
        std::lock_guard<std::mutex> lock(Job.mu);
        Job.bytes = server_bytes(r);
        Job.posted = true;
        Job.done = false;
        Job.client_done = false;
    }
    Job.cv.notify_all();

    if (rlogin("NODE2") == 0) {
        bool logged_out = false;
        for (int i = 0; i < 5; ++i) {
            int op = (ops >> (3 * i)) & 7;
            logged_out = op == 6;
            if (!client_op(op)) break;
        }
        if (!logged_out) close_sessions();
    }
    Job.client_done = true;
    {
        // The server side ends within its own bounded waits.
        std::unique_lock<std::mutex> lock(Job.mu);
        FUZZ_CHECK(Job.cv.wait_for(lock, std::chrono::seconds(20), [] { return Job.done; }));
    }
    drain_mailbox();
    // Nothing of the conversation stays open.
    FUZZ_CHECK(!nsi_session(Proto.write_sid) || nsi_session(Proto.write_sid)->os_state == OSS_FREE);
    FUZZ_CHECK(!nsi_session(Proto.read_sid) || nsi_session(Proto.read_sid)->os_state == OSS_FREE);
    return 0;
}

// The server tests' two nodes on the loopback: this process is the client
// NODE1 (127.0.0.1, the protocol tests' node: real client functions, short
// time-outs), and the real ksfmserv runs as a child for NODE2 (127.0.0.2)
// with its own drives C and D under a temporary directory, its own output
// file and, for printing, its own tag file, global table and ksspool.
// Children are stopped, killed if need be, and reaped on the way out.
#pragma once
#include "tests/protocol/proto_env.h"
#include "tests/e2e/child.h"
#include "tests/testlib/testlib.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/types.h>
#include <vector>

namespace srvtest {

constexpr int LIMIT_MS = 15000;   // nothing here takes nearly this long

// A child program with its own environment changes; see kstest::child.
using proc = kstest::child;

// The exit code of a program run to its end (killed after LIMIT_MS).
int run(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& out_file);

struct server_options {
    std::vector<std::string> args = {"--node", "NODE2", "--allow", "NODE1"};
    bool printing = false;   // tag file, global table and ksspool for NODE2
    int bufsize = 512;
};

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts ksfmserv and waits until it takes calls; false when it ended.
    bool start(const server_options& opt = server_options{});
    // SIGTERM and its exit code.
    int stop();
    std::string log();   // the server's standard output so far

    std::string c(const std::string& rel) const { return dir / ("c/" + rel); }   // host path on drive C
    void make(const std::string& host_path, const std::string& data);

    kstest::TempDir dir;
    std::unique_ptr<pt::ProtoEnv> env;
    proc server, spooler;
    std::vector<std::string> server_env;
};

// ---------------------------------------------------------------------------
// The client side, built from the client's own functions.

// A whole command: login, the command, and what its conversation brings:
// data packets until the end of data, then (with_status) the status.
struct outcome {
    int login = -1;       // rlogin
    int reply = -1;       // sendcmd: 0 accepted, 5 refused, 8 failed
    std::vector<std::string> packets;   // data of each packet before the end of data
    int end = -1;         // the recvpkt that ended the data (0: end of data)
    int status = -1;      // recv_status, when asked for
};
outcome command(char letter, const std::string& arg, bool data = false, bool with_status = false);

// Sends bytes as data packets then the end of data, after an accepted "S"
// or "Y": 0, or -1 when a packet was not acknowledged.
int send_data(const std::string& bytes);
std::string joined(const std::vector<std::string>& parts);

// ---------------------------------------------------------------------------
// A bare client on raw sockets, for what the client functions cannot do:
// hold a conversation while another runs, vanish mid-transfer, send a
// malformed packet.
class raw_client {
public:
    explicit raw_client(uint16_t serv_port, int bufsize = 512);
    ~raw_client();
    raw_client(const raw_client&) = delete;
    raw_client& operator=(const raw_client&) = delete;
    // Calls the server and takes its call back: true when connected.
    bool login();
    bool connected_then_dropped();   // the server closed the call at once
    int next_type(int ms = 5000);    // type of the next packet; -1 when none
    // Sends a data packet with the next sequence number, optionally spoiled:
    // its data sum left stale, or a count other than the data's (count >= 0).
    bool send(const std::string& data, bool bad_sum = false, int count = -1);
    bool answer(uint8_t type);       // an answer packet (ACK, NAK)
    std::string last_data() const;   // data of the packet last read
    void drop();                     // closes both connections at once

private:
    bool read_packet(int ms);
    int bufsize_;
    uint16_t serv_port_;
    int listen_fd_ = -1, call_fd_ = -1, back_fd_ = -1;
    uint8_t sseq_ = 0;
    std::vector<uint8_t> rbuf_;
};

}  // namespace srvtest

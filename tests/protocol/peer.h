// A scriptable stand-in for the server side of the file-manager wire,
// for the protocol tests only: it listens on the server's service port at
// the peer node's address, takes the client's call, calls the client back,
// and then plays a script of packets step by step (answers, data packets
// with chosen faults, pauses, closes), recording every packet the client
// sends.  Every wait is bounded, and the destructor stops and joins it.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace peer {

enum op {
    ACCEPT,     // a new login: take the client's call, read its port message
    CALLBACK,   // call the client back (retrying a refused connect), port message
    EXTRA_CALL, // a third node calls the client (address extra_addr)
    ANSWER,     // arg = type: the send buffer as it is, only the type changed
    DATA,       // a data packet: text (or bytes) in the data area, arg = count
    RAW,        // bytes exactly as given, padded with zeros to BUFSIZE
    RECV,       // read one packet the client sent on the accepted call
    PAUSE,      // arg = milliseconds
    CLOSE,      // close the connection named by conn
    WAIT_EOF,   // wait until the client closes the accepted call
};

// Which connection a step uses.
enum conn { CALLBACK_CONN, EXTRA_CONN, ACCEPTED_CONN };

// Faults a DATA step puts into the packet after sealing it.  A packet with
// a fault takes the next sequence number without moving the counter.
enum : unsigned {
    F_NONE = 0,
    F_DATA_SUM = 1,    // a data byte beyond the count changed, sum left stale
    F_HDR_SUM = 2,     // header sum wrong
    F_SEQ = 4,         // sequence one ahead of the expected one
    F_SOH = 8,
    F_SOT = 16,
    F_OLD_SEQ = 32,    // the previous packet's sequence again
    F_BIG_COUNT = 64,  // count one above the data area, sums recomputed
};

struct step {
    op what;
    int arg = 0;
    std::string data = {};
    unsigned faults = F_NONE;
    conn on = CALLBACK_CONN;
};

struct packet {
    conn from;
    std::vector<uint8_t> bytes;
};

class test_peer {
public:
    // bufsize: packet size; serv_port: the service port it listens on.
    test_peer(int bufsize, uint16_t serv_port, std::string addr = "127.0.0.2",
              std::string extra_addr = "127.0.0.3");
    ~test_peer();
    test_peer(const test_peer&) = delete;
    test_peer& operator=(const test_peer&) = delete;

    bool listening() const { return listen_fd_ >= 0; }
    void run(std::vector<step> script);  // starts playing in its own thread
    // Waits (bounded) for the script to end; true when every step worked.
    bool finish(int timeout_ms = 20000);
    std::vector<packet> received();      // the client's packets, in order
    std::string error();                 // first failed step, "" when none
    uint16_t client_port() const { return client_port_; }

private:
    void play();
    bool do_step(const step& s);
    bool send_packet(int fd, const uint8_t* data);
    int call(const std::string& from, uint16_t port);
    int& fd_of(conn c);
    bool fail(const std::string& why);

    int bufsize_;
    std::string addr_, extra_addr_;
    int listen_fd_ = -1, accepted_fd_ = -1, callback_fd_ = -1, extra_fd_ = -1;
    uint16_t serv_port_;
    std::atomic<uint16_t> client_port_{0};
    std::vector<uint8_t> sendbuf_;
    uint8_t seq_ = 0;
    std::vector<step> script_;
    std::thread thread_;
    std::atomic<bool> stop_{false}, done_{false};
    std::mutex mu_;
    std::vector<packet> received_;
    std::string error_;
};

// A free TCP port on the loopback (bound once, then released).
uint16_t free_port();

}  // namespace peer

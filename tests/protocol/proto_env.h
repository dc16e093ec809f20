// What the protocol tests share: a node of their own on the loopback.
// A temp directory with the tag file, the application's net/local, and
// hosts and services files (NODE1 127.0.0.1 is this node, NODE2 127.0.0.2
// the peer's, NODE3 127.0.0.3 a third); the task registered as "KSFM" with
// the real catalogue; the client network started by init_net with short
// time-outs; and, on the way out, everything stopped and reset.
#pragma once
#include "tests/protocol/peer.h"
#include "tests/testlib/testlib.h"

#include <cstdint>
#include <string>

namespace pt {

struct env_options {
    int bufsize = 512;
    bool ksfm_service = true;   // list the client's service "KSFM"
    int login_timeout = 1;      // seconds, as the options give them
    int recv_timeout = 1;
    int ack_timeout = 2;
    int ready_wait_ms = 2000;   // instead of the two minutes of a real node
};

class ProtoEnv {
public:
    explicit ProtoEnv(const env_options& opt = env_options{});
    ~ProtoEnv();
    bool ok() const { return ok_; }
    uint16_t ksfm_port() const { return ksfm_port_; }
    uint16_t serv_port() const { return serv_port_; }
    int bufsize() const { return opt_.bufsize; }
    std::string message();      // the task message tag's text

private:
    env_options opt_;
    kstest::TempDir dir_;
    uint16_t ksfm_port_ = 0, serv_port_ = 0;
    bool ok_ = false;
};

// The catalogue text of a key followed by ": " and the argument, as a
// report puts it into the message tag.
std::string report_text(const char* key, const std::string& argument);

// Waits (bounded) for the next event of the task's mailbox for sid.
bool wait_event_for(int sid, int msg, int timeout_ms = 5000);

// The usual opening of a peer script: take the call, call back.
std::vector<peer::step> login_steps();

// Appends more steps to a script.
inline void add(std::vector<peer::step>& s, const std::vector<peer::step>& more) {
    s.insert(s.end(), more.begin(), more.end());
}

// Closes the login's sessions without waiting for anything.
void plain_close();

// True when the session id names no open session.
bool session_closed(int sid);

}  // namespace pt

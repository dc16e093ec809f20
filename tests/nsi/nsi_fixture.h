// What the network layer's tests share: a fixture that starts from a clean
// layer with its own hosts and services files and a block of ports, and
// test peers made of plain sockets (so that they never touch the layer's
// fault switch), with every wait bounded.
#pragma once
#include "NSIWin/nsi.h"
#include "tests/testlib/testlib.h"

#include <gtest/gtest.h>

#include <string>

namespace nsitest {

// Hosts of the tests: NODE1 127.0.0.1, NODE2 127.0.0.2, NODE3 127.0.0.3.
struct NsiTest : ::testing::Test {
    kstest::TempDir dir;
    int base = 0;  // KSFM; KSFMSERV is base + 1; base - 10 ... base + 9 are ours

    void SetUp() override;
    void TearDown() override;
    // Rewrites the services file: KSFM, KSFMSERV and extra lines.
    void write_services(const std::string& extra);
    // A mailbox named node with the service attached (retry as netname's);
    // the start-up banner is swallowed unless the caller captures already.
    int mailbox(const char* node, const char* service, int retry = 1, bool capture = true);
};

// Calls netreceive up to calls times until it stores an event; the last
// Netmsg either way.
Netmsg wait_event(int mbid, int timeout_ms, int calls, char* buffer = nullptr, int length = 0);

// Plain-socket peers.  All return -1 on failure; fds are closed by the
// caller (Fd closes on scope exit).
struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    ~Fd();
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    void reset(int f = -1);
};
int peer_listen(const char* ip, int port, int backlog, int* port_out);
int peer_connect(const char* src_ip, const char* dst_ip, int port);  // blocking
int peer_accept(int lfd, int timeout_ms);
bool peer_send(int fd, const std::string& bytes);
std::string peer_recv(int fd, size_t n, int timeout_ms);  // shorter on time-out
std::string port_msg(int port);                            // two bytes, low first
void pause_ms(int ms);

}  // namespace nsitest

// Names, ports and the sockets layer underneath: the hosts and services
// files, remote ports and addresses, the walk to a free port, socket sets
// and the wait's view of a failed connect.
#include "tests/nsi/nsi_fixture.h"

#include "platform/base/base.h"
#include "platform/sockets/sockets.h"
#include "task/task.h"

#include <cerrno>
#include <cstring>
#include <string>

using namespace nsitest;

namespace {

using NsiAddr = NsiTest;

// Converts dotted text through sys_inet_addr, failing the test if the text is refused; the address
// comes back in the same form the lookup functions return, so the two can be compared directly.
uint32_t dotted(const char* text) {
    uint32_t a = 0;
    EXPECT_EQ(sys_inet_addr(text, &a), 0) << text;
    return a;
}

// The hosts file in the test directory is consulted first, so localhost resolves to 127.0.0.9.
// Names and aliases match in any case, and the name returned is the first one on the line. A line
// that starts with no valid address is skipped, so NODEX gives -1 and SOCK_HOST_NOT_FOUND. The
// reverse lookup also returns the first name.
TEST_F(NsiAddr, FilesComeFirstAndMatchWithoutCase) {
    kstest::write_file(dir / "hosts", "  # comment only\n127.0.0.9 localhost  # shadows the system\n"
                                      "127.0.0.2\tNODE2 node2alias\nnot-an-address NODEX\n");
    uint32_t a = 0;
    char name[SOCK_NAMELEN + 1];
    ASSERT_EQ(sys_gethostbyname("LOCALHOST", &a, name, sizeof name), 0);
    EXPECT_EQ(a, dotted("127.0.0.9"));
    ASSERT_EQ(sys_gethostbyname("Node2Alias", &a, name, sizeof name), 0);
    EXPECT_EQ(a, dotted("127.0.0.2"));
    EXPECT_STREQ(name, "NODE2");
    EXPECT_EQ(sys_gethostbyname("NODEX", &a, nullptr, 0), -1);
    EXPECT_EQ(sys_sock_errno(), SOCK_HOST_NOT_FOUND);
    ASSERT_EQ(sys_gethostbyaddr(dotted("127.0.0.2"), name, sizeof name), 0);
    EXPECT_STREQ(name, "NODE2");

    // ksfmserv, at base + 1 over tcp, comes from the fixture's services file. alias7001 is listed
    // only for udp, so a tcp lookup fails. A port lookup with a null protocol matches either
    // protocol, while "tcp" does not match the udp entry.
    write_services("other 7001/udp alias7001\n");
    uint16_t port = 0;
    ASSERT_EQ(sys_getservbyname("ksfmserv", "tcp", &port), 0);
    EXPECT_EQ(sys_ntohs(port), base + 1);
    EXPECT_EQ(sys_getservbyname("alias7001", "tcp", &port), -1);  // udp only
    ASSERT_EQ(sys_getservbyport(sys_htons(7001), nullptr, name, sizeof name), 0);
    EXPECT_STREQ(name, "other");
    EXPECT_EQ(sys_getservbyport(sys_htons(7001), "tcp", name, sizeof name), -1);
}

// set_up_rmt stores the port in network order. With no service it uses the mailbox's own port. A
// string of digits, even an empty one or one with leading zeros, is taken as a number, so "" gives
// 0. Anything else is looked up in the services file: "45a" gives 4444, and an unknown name gives
// -1.
TEST_F(NsiAddr, RemotePortFromNothingDigitsOrAService) {
    int mb = mailbox("NODE1", "KSFM");
    write_services("45a 4444/tcp\n");
    struct row { const char* servport; int rc; int port; };
    const row rows[] = {
        {nullptr, 0, base},   // the mailbox's own port
        {"4500", 0, 4500},    {"", 0, 0},          {"0065535", 0, 65535},
        {"45a", 0, 4444},     // digits then a letter: a service name
        {"KSFMSERV", 0, base + 1},
        {"45b", -1, 0},
    };
    for (const row& r : rows) {
        // Setting the remote port to 0xBEEF first means every successful row must really write the
        // port.
        Nsi.mboxes[mb].Nsi_rmt_port = 0xBEEF;
        EXPECT_EQ(set_up_rmt(mb, r.servport), r.rc) << (r.servport ? r.servport : "(none)");
        if (r.rc == 0) {
            EXPECT_EQ(Nsi.mboxes[mb].Nsi_rmt_port, sys_htons(static_cast<uint16_t>(r.port)));
        }
    }
}

// "*" and "*ANY" give 0.0.0.0. A name is found through the hosts file, and a dotted address is
// accepted only when the file lists it. "4NODE" is first refused by inet_addr and then found as a
// name, the only row that prints the inet_addr trace. A failed row prints the missing-node error.
TEST_F(NsiAddr, RemoteAddressFromNames) {
    kstest::write_file(dir / "hosts", "127.0.0.2 NODE2\n127.0.0.4 4NODE\n");
    struct row { const char* name; int rc; const char* addr; };
    const row rows[] = {
        {"*", 0, "0.0.0.0"},         {"*ANY", 0, "0.0.0.0"},
        {"NODE2", 0, "127.0.0.2"},   {"node2", 0, "127.0.0.2"},
        {"127.0.0.2", 0, "127.0.0.2"},  // known by address
        {"127.0.0.77", -1, nullptr},    // a dotted address nobody lists
        {"4NODE", 0, "127.0.0.4"},      // a digit, not an address: by name
        {"NOSUCHNODE", -1, nullptr},
    };
    // "*" needs no look-up at all: a failing look-up must not matter.
    sys_fault_arm("gethostbyname", 1, EIO, true);
    nsi_sock sock{};
    EXPECT_EQ(set_up_addr("*", &sock), 0);
    sys_fault_clear();
    // The slot for drive letter C is raised to level 3; the loop expects trace and error lines
    // that are printed only at this setting.
    Net_levels['C' - 'A' + 1] = 3;
    for (const row& r : rows) {
        nsi_sock s{};
        s.rmt_addr.addr = 0xFFFFFFFF;
        testing::internal::CaptureStdout();
        EXPECT_EQ(set_up_addr(r.name, &s), r.rc) << r.name;
        std::string out = testing::internal::GetCapturedStdout();
        if (r.rc == 0) {
            EXPECT_EQ(s.rmt_addr.addr, dotted(r.addr)) << r.name;
        } else {
            EXPECT_NE(out.find(std::string("ERROR: 'hosts' file is missing node <") + r.name + "> entry\n"),
                      std::string::npos);
        }
        bool digit_name = std::string(r.name) == "4NODE";
        EXPECT_EQ(out.find("inet_addr() failed, treat as host name\n") != std::string::npos, digit_name);
    }
}

// get_next_port tries the port below the given one, skipping any port listed for tcp or udp, and
// returns 1 with the first free port. From 5000, 4999 and 4998 are listed, so it gives 4997. From
// 4000 the thirty ports 3999 to 3970 are all listed, so it returns 0, leaving 3970 in the address.
// From 0 it wraps to 65535, and from 2 it skips 1 and accepts 0.
TEST_F(NsiAddr, NextPortSkipsListedPortsAndGivesUpAfterThirty) {
    std::string listed = "a 4999/tcp\nb 4998/udp\n";  // either protocol counts
    for (int p = 3999; p >= 3970; --p) listed += "r" + std::to_string(p) + " " + std::to_string(p) + "/tcp\n";
    listed += "z 1/tcp\n";
    write_services(listed);
    struct row { int from; int rc; int port; };
    const row rows[] = {
        {6000, 1, 5999}, {5000, 1, 4997}, {4000, 0, 3970}, {3971, 1, 3969}, {0, 1, 65535}, {2, 1, 0},
    };
    for (const row& r : rows) {
        ks_sockaddr a{SOCK_AF_INET, sys_htons(static_cast<uint16_t>(r.from)), 0};
        EXPECT_EQ(get_next_port(&a), r.rc) << r.from;
        EXPECT_EQ(sys_ntohs(a.port), r.port) << r.from;
    }
}

// copy_node_name takes the peer's port and address, and it replaces the "*" node name with the
// name listed for that address, or with the dotted address when no name is listed.
TEST_F(NsiAddr, CopyNodeNameTakesTheCallerOverTheStar) {
    nsi_sock s{};
    ks_copy(s.rmt_node, "*");
    ks_sockaddr peer{SOCK_AF_INET, sys_htons(4321), dotted("127.0.0.2")};
    EXPECT_EQ(copy_node_name(&peer, &s), 0);
    EXPECT_STREQ(s.rmt_node, "NODE2");
    EXPECT_EQ(s.rmt_addr.port, peer.port);
    EXPECT_EQ(s.rmt_addr.addr, peer.addr);
    ks_sockaddr unknown{SOCK_AF_INET, sys_htons(1), dotted("127.0.0.99")};
    EXPECT_EQ(copy_node_name(&unknown, &s), 0);
    EXPECT_STREQ(s.rmt_node, "127.0.0.99");
}

// While closesocket keeps failing, sock_close tries eleven times, printing a line at level 1 for
// each attempt. It then returns -1 with Nsi_errno set to SOCK_EBADF; once the fault is cleared,
// closing the same number succeeds.
TEST_F(NsiAddr, SockCloseThatKeepsFailingGivesUpAfterElevenAttempts) {
    int s = nsi_socket();
    ASSERT_GE(s, 0);
    // The host says "not a socket" every time (closing a real closed
    // number here could close a descriptor the test itself has reused).
    sys_fault_arm("closesocket", 1, EBADF, true);
    Net_levels['C' - 'A' + 1] = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(sock_close(s), -1);
    std::string out = testing::internal::GetCapturedStdout();
    sys_fault_clear();
    size_t n = 0;
    for (size_t at = out.find("dosn't close"); at != std::string::npos; at = out.find("dosn't close", at + 1)) ++n;
    EXPECT_EQ(n, 11u);
    EXPECT_EQ(Nsi_errno, SOCK_EBADF);
    EXPECT_EQ(sock_close(s), 0);
}

// A set holds SOCK_SETSIZE descriptors. Adding one already present succeeds without adding an
// entry, and adding to a full set returns false. Deleting the same descriptor twice removes it
// once, which frees room for a new one.
TEST_F(NsiAddr, SocketSetsHoldUpTo1024AndIgnoreTheRest) {
    static sock_set set;
    sset_zero(set);
    for (int i = 0; i < SOCK_SETSIZE; ++i) EXPECT_TRUE(sset_add(set, 5000 + i));
    EXPECT_TRUE(sset_add(set, 5000));  // already there
    EXPECT_FALSE(sset_add(set, 99));   // full
    EXPECT_EQ(set.count, SOCK_SETSIZE);
    EXPECT_FALSE(sset_has(set, 99));
    sset_del(set, 5001);
    sset_del(set, 5001);
    EXPECT_EQ(set.count, SOCK_SETSIZE - 1);
    EXPECT_FALSE(sset_has(set, 5001));
    EXPECT_TRUE(sset_has(set, 6023));
    EXPECT_TRUE(sset_add(set, 99));
}

TEST_F(NsiAddr, AFailedConnectIsAnExceptionNotRoomToWrite) {
    // A port that is bound but not listening refuses every call.
    int port = 0;
    {
        // peer_listen reports the port it got through port, and the probe descriptor closes as
        // soon as the block ends.
        Fd probe(peer_listen("127.0.0.2", 0, 1, &port));
    }
    int s = nsi_socket();
    ASSERT_GE(s, 0);
    uint32_t on = 1;
    // Non-blocking mode makes the connect return at once, so the result may be success, in
    // progress (SOCK_EWOULDBLOCK) or an immediate refusal.
    ASSERT_EQ(sock_ioctl(s, SOCK_FIONBIO, &on), 0);
    ks_sockaddr to{SOCK_AF_INET, sys_htons(static_cast<uint16_t>(port)), dotted("127.0.0.2")};
    int rc = nsi_connect(s, to);
    EXPECT_TRUE(rc == 0 || Nsi_errno == SOCK_EWOULDBLOCK || Nsi_errno == SOCK_ECONNREFUSED);
    sock_set wr, ex;
    int n = 0;
    // Up to 50 waits of 100 each, stopping as soon as select reports a socket.
    for (int i = 0; i < 50 && n == 0; ++i) {  // bounded: the refusal comes at once
        sset_zero(wr);
        sset_zero(ex);
        sset_add(wr, s);
        sset_add(ex, s);
        n = sys_select(nullptr, &wr, &ex, 100);
    }
    // After the refusal, select counts the socket once, empties the write set and leaves the
    // socket in the exception set; the socket's pending error is SOCK_ECONNREFUSED.
    EXPECT_EQ(n, 1);
    EXPECT_EQ(wr.count, 0);
    EXPECT_TRUE(sset_has(ex, s));
    EXPECT_EQ(sys_sock_pending_error(s), SOCK_ECONNREFUSED);

    // Watched for writing alone, it is simply not ready.
    sset_zero(wr);
    sset_add(wr, s);
    // Without an exception set the refused socket is not reported as writable, so the wait ends by
    // timing out with 0.
    EXPECT_EQ(sys_select(nullptr, &wr, nullptr, 50), 0);
    EXPECT_EQ(wr.count, 0);
    sock_close(s);

    // Nothing to wait on and no limit would never end: refused at once.
    sset_zero(wr);
    // With empty sets and a timeout of -1, the wait is refused at once with -1 and SOCK_EINVAL.
    EXPECT_EQ(sys_select(nullptr, &wr, nullptr, -1), -1);
    EXPECT_EQ(sys_sock_errno(), SOCK_EINVAL);
}

TEST_F(NsiAddr, ErrnoBecomesTheCodeCallersKnow) {
    struct row { int posix; int code; };
    const row rows[] = {{0, 0}, {EWOULDBLOCK, SOCK_EWOULDBLOCK}, {EINPROGRESS, SOCK_EWOULDBLOCK},
                        {ECONNREFUSED, SOCK_ECONNREFUSED}, {ECONNRESET, SOCK_ECONNRESET},
                        {EADDRINUSE, SOCK_EADDRINUSE}, {ETIMEDOUT, SOCK_ETIMEDOUT}, {EBADF, SOCK_EBADF},
                        {ENOENT, ENOENT}};
    // sys_sock_error_code maps POSIX errors to the SOCK_ codes. EINPROGRESS maps to the same code
    // as EWOULDBLOCK, and an unmapped value such as ENOENT passes through unchanged.
    for (const row& r : rows) EXPECT_EQ(sys_sock_error_code(r.posix), r.code) << r.posix;
    sys_fault_arm("send", 1, EPIPE);
    char c = 0;
    // A send that fails with EPIPE is reported to callers as SOCK_ECONNRESET.
    EXPECT_EQ(nsi_send(3, &c, 1, 0), -1);
    EXPECT_EQ(Nsi_errno, SOCK_ECONNRESET);
}

}  // namespace

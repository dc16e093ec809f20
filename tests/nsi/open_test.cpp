// Opening sessions: the caller and listener state machine across two
// mailboxes, the port message, binding the mailbox port (with and without
// moving down), and matching calls to listening sessions.
#include "tests/nsi/nsi_fixture.h"

#include "platform/base/base.h"
#include "task/task.h"

#include <cerrno>
#include <string>
#include <thread>

using namespace nsitest;

namespace {

using NsiOpen = NsiTest;

// Keeps exactly n bytes, so a receive buffer with no terminator compares correctly; in[8] below
// has no room for one.
std::string bytes(const char* data, int n) { return std::string(data, static_cast<size_t>(n)); }

// Counts every occurrence, overlapping ones too, because each search restarts one character past
// the last hit. The tests use it to count retry lines in captured trace output.
size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST_F(NsiOpen, CallerAndListenerPairUpAcrossTwoMailboxes) {
    int a = mailbox("NODE1", "KSFM");      // the client
    int b = mailbox("NODE2", "KSFMSERV");  // the server's side
    ASSERT_EQ(a, 0);
    ASSERT_EQ(b, 1);
    // The "*" listener accepts a call from any node, so NODE1's call below can reach it.
    int sb = netopen(b, "*", nullptr, "FM", SO_LSTN);
    ASSERT_GE(sb, 0);
    EXPECT_EQ(Nsi.sessions[sb].os_state, OSS_LSTN);

    // A call that binds the mailbox port first.
    int sa = netopen(a, "NODE2", "KSFMSERV", "FM", SO_CALL);
    ASSERT_GE(sa, 0);
    nsi_sess& call = Nsi.sessions[sa];
    EXPECT_EQ(call.os_state, OSS_RDCN);
    EXPECT_EQ(call.flags, SOF_WRITE | SOF_ARMED);
    // The call binds the mailbox port (KSFM, base) into bind_socket. Lstn_socket stays unset until
    // a listener is opened on this mailbox.
    int bound = Nsi.mboxes[a].bind_socket;
    EXPECT_GE(bound, 0);
    EXPECT_EQ(Nsi.mboxes[a].Lstn_socket, -1);
    // The service name resolves through the fixture's services file to base + 1, which is stored
    // in network byte order.
    EXPECT_EQ(call.sock->rmt_addr.port, sys_htons(static_cast<uint16_t>(base + 1)));

    // Two receive calls are needed. The first only sees the connect finish and moves the session
    // from OSS_RDCN to OSS_CALL. The second reports MBM_CONNECT in OSS_SEND, after which the
    // socket is no longer watched for writing.
    Netmsg m = wait_event(a, 2000, 1);  // the connect completes: no event yet
    EXPECT_EQ(m.msg, MBM_NOMESS);
    EXPECT_EQ(call.os_state, OSS_CALL);
    m = wait_event(a, 2000, 1);
    EXPECT_EQ(m.msg, MBM_CONNECT);
    EXPECT_EQ(m.sid, sa);
    EXPECT_EQ(m.state, OSS_SEND);
    EXPECT_EQ(m.error, 0);
    EXPECT_EQ(Nsi.mboxes[a].writeflds.count, 0);

    // The server's side takes the call and learns who called on which port.
    m = wait_event(b, 2000, 3);
    ASSERT_EQ(m.msg, MBM_CONNECT);
    EXPECT_EQ(m.sid, sb);
    EXPECT_EQ(m.state, OSS_RECV);
    EXPECT_STREQ(Nsi.sessions[sb].sock->rmt_node, "NODE1");
    // rmt_port is the port the client announced in its port message, here its bound mailbox port
    // base. It is in host order, unlike rmt_addr.port above.
    EXPECT_EQ(Nsi.sessions[sb].sock->rmt_port, base);
    EXPECT_EQ(Nsi.mboxes[b].Num_nodes, 1);

    // The client listens on the socket it bound; the server calls back
    // from its own address and announces its port first.
    int sl = netopen(a, "NODE2", "KSFMSERV", "FM", SO_LSTN);
    ASSERT_GE(sl, 0);
    EXPECT_EQ(Nsi.mboxes[a].Lstn_socket, bound);
    EXPECT_EQ(Nsi.mboxes[a].bind_socket, -1);
    EXPECT_EQ(Nsi.sessions[sl].sock->loc_socket, -1);
    Fd back(peer_connect("127.0.0.2", "127.0.0.1", base));
    ASSERT_GE(back.fd, 0);
    ASSERT_TRUE(peer_send(back.fd, port_msg(base + 1)));
    m = wait_event(a, 2000, 3);
    ASSERT_EQ(m.msg, MBM_CONNECT);
    EXPECT_EQ(m.sid, sl);
    EXPECT_EQ(m.state, OSS_RECV);
    EXPECT_EQ(Nsi.sessions[sl].sock->rmt_port, base + 1);

    // Both directions carry data; the receiving side cannot write.
    const char out[] = "COMMAND!";
    EXPECT_EQ(netwrite(sa, out, 8), 8);
    char in[8] = {};
    m = wait_event(b, 2000, 3, in, 8);
    ASSERT_EQ(m.msg, MBM_RECV);
    EXPECT_EQ(m.sid, sb);
    EXPECT_EQ(m.length, 8);
    EXPECT_EQ(bytes(in, 8), "COMMAND!");
    // Nine bytes go out but the buffer holds eight, so this event delivers only the first eight.
    ASSERT_TRUE(peer_send(back.fd, "REPLY...."));
    m = wait_event(a, 2000, 3, in, 8);
    ASSERT_EQ(m.msg, MBM_RECV);
    EXPECT_EQ(m.sid, sl);
    EXPECT_EQ(bytes(in, 8), "REPLY...");
    // sb is in OSS_RECV, so netwrite refuses with -1 and prints an error; the capture keeps that
    // out of the test log.
    testing::internal::CaptureStdout();
    EXPECT_EQ(netwrite(sb, out, 8), -1);
    testing::internal::GetCapturedStdout();

    // After all three are closed, the mailbox has no sessions and watches only its listening
    // socket for reads.
    for (int sid : {sa, sl, sb}) EXPECT_EQ(netclose(sid), 0);
    EXPECT_EQ(Nsi.mboxes[a].head, nullptr);
    EXPECT_EQ(Nsi.mboxes[a].readflds.count, 1);  // only the mailbox's listener
}

TEST_F(NsiOpen, PortMessageGoesLowByteFirstAndCallsWithoutBindBindNothing) {
    // Service KSFM5000 maps to port 5000 = 0x1388, so the port message must be the bytes 0x88 then
    // 0x13.
    write_services("KSFM5000 5000/tcp\n");
    int a = mailbox("NODE1", "KSFM5000");
    int port = 0;
    Fd server(peer_listen("127.0.0.2", 0, 5, &port));
    ASSERT_GE(server.fd, 0);
    struct row { int mode; int state; bool reads; };
    // SO_CALL_NOBIND connects straight into OSS_SEND and does not watch the socket for reads;
    // SO_CALL_BOTH ends in OSS_BOTH and does.
    const row rows[] = {{SO_CALL_NOBIND, OSS_SEND, false}, {SO_CALL_BOTH, OSS_BOTH, true}};
    for (const row& r : rows) {
        int sid = netopen(a, "127.0.0.2", std::to_string(port).c_str(), "FM", r.mode);
        ASSERT_GE(sid, 0);
        EXPECT_EQ(Nsi.mboxes[a].bind_socket, -1);  // port 5000 was never bound
        Netmsg m = wait_event(a, 1000, 4);
        ASSERT_EQ(m.msg, MBM_CONNECT) << r.mode;
        EXPECT_EQ(m.state, r.state);
        Fd conn(peer_accept(server.fd, 2000));
        ASSERT_GE(conn.fd, 0);
        EXPECT_EQ(peer_recv(conn.fd, 2, 2000), std::string("\x88\x13", 2));
        int s = Nsi.sessions[sid].sock->loc_socket;
        EXPECT_EQ(sset_has(Nsi.mboxes[a].readflds, s), r.reads);
        EXPECT_EQ(netclose(sid), 0);
        // Closing takes the socket out of the read set whichever mode opened it.
        EXPECT_FALSE(sset_has(Nsi.mboxes[a].readflds, s));
    }
}

TEST_F(NsiOpen, TakenPortMovesToTheNextUnlistedPortOrFailsWithoutRetry) {
    // base - 1 is listed in the services file and base is held by a plain listener, so the first
    // usable port below base is base - 2.
    write_services("reserved " + std::to_string(base - 1) + "/tcp\n");
    Fd taken(peer_listen("0.0.0.0", base, 1, nullptr));
    ASSERT_GE(taken.fd, 0);
    int port = 0;
    Fd server(peer_listen("127.0.0.2", 0, 5, &port));
    std::string digits = std::to_string(port);

    // Retry 0 forbids moving down. Both a call and a listen fail with NSI_PORTBUSY, leave no bound
    // socket and no session, and each prints NOT retrying once at level 1.
    int strict = mailbox("NODE1", "KSFM", 0);
    Net_levels['C' - 'A' + 1] = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(netopen(strict, "NODE2", digits.c_str(), "FM", SO_CALL), NSI_PORTBUSY);
    EXPECT_EQ(netopen(strict, "NODE2", nullptr, "FM", SO_LSTN), NSI_PORTBUSY);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count_of(out, "NOT retrying"), 2u);
    EXPECT_EQ(Nsi.mboxes[strict].bind_socket, -1);
    EXPECT_EQ(Nsi.mboxes[strict].head, nullptr);
    EXPECT_EQ(Nsi.sessions[0].os_state, OSS_FREE);

    // With retry 1 the bind moves down from base (taken), past base - 1 (reserved, reported at
    // trace level 5), to base - 2. The port message at the far end then carries base - 2.
    int mb = mailbox("NODE1", "KSFM", 1);
    Net_levels['C' - 'A' + 1] = 5;
    testing::internal::CaptureStdout();
    int sid = netopen(mb, "NODE2", digits.c_str(), "FM", SO_CALL);
    out = testing::internal::GetCapturedStdout();
    ASSERT_GE(sid, 0) << out;
    EXPECT_EQ(Nsi.mboxes[mb].Nsi_port, sys_htons(static_cast<uint16_t>(base - 2))) << out;
    EXPECT_NE(out.find("Port number " + std::to_string(base - 1) + " is reserved for <reserved>"), std::string::npos);
    Net_levels['C' - 'A' + 1] = 0;
    Netmsg m = wait_event(mb, 1000, 4);
    ASSERT_EQ(m.msg, MBM_CONNECT) << m.msg << " error " << m.error;
    Fd conn(peer_accept(server.fd, 2000));
    EXPECT_EQ(peer_recv(conn.fd, 2, 2000), port_msg(base - 2));
    EXPECT_EQ(netclose(sid), 0);
}

TEST_F(NsiOpen, AtMostTenBindsWhenEveryPortBelowIsTaken) {
    Fd taken[11];
    // Ports base down to base - 10 are all taken, all within the fixture's block. The first bind
    // at base fails, and the ten retries at base - 1 through base - 10 fail too.
    for (int i = 0; i < 11; ++i) taken[i].reset(peer_listen("0.0.0.0", base - i, 1, nullptr));
    for (const Fd& t : taken) ASSERT_GE(t.fd, 0);
    int mb = mailbox("NODE1", "KSFM", 1);
    Net_levels['C' - 'A' + 1] = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(netopen(mb, "NODE2", nullptr, "FM", SO_LSTN), NSI_PORTBUSY);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count_of(out, "RETRYING ..."), 10u);
    EXPECT_NE(out.find("bind() failed after 10 retries"), std::string::npos);
    EXPECT_EQ(Nsi.mboxes[mb].bind_socket, -1);
}

TEST_F(NsiOpen, RefusedOpensLeaveTheRecordFree) {
    int mb = mailbox("NODE1", "KSFM");
    testing::internal::CaptureStdout();
    // Mode 5, an unknown node, an unknown service and a mailbox id never opened are each refused
    // with -1. None of them takes session 0 or links anything into the mailbox.
    EXPECT_EQ(netopen(mb, "NODE2", nullptr, "FM", 5), -1);
    EXPECT_EQ(netopen(mb, "NOSUCHNODE", nullptr, "FM", SO_CALL_NOBIND), -1);
    EXPECT_EQ(netopen(mb, "NODE2", "NOSUCHSERVICE", "FM", SO_CALL_NOBIND), -1);
    EXPECT_EQ(netopen(mb + 1, "NODE2", nullptr, "FM", SO_LSTN), -1);  // no such mailbox
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(Nsi.sessions[0].os_state, OSS_FREE);
    EXPECT_EQ(Nsi.sessions[0].sock, nullptr);
    EXPECT_EQ(Nsi.mboxes[mb].head, nullptr);

    // Listening sessions share the one listening socket; new ones go last.
    for (int i = 0; i < Nsi.Nsess; ++i) {
        // Alternating NODE2 and "*", every slot is filled in sid order. All of them wait on the
        // one mailbox socket, so readflds holds a single entry.
        ASSERT_EQ(netopen(mb, i % 2 ? "*" : "NODE2", nullptr, "FM", SO_LSTN), i);
        EXPECT_EQ(Nsi.sessions[i].sock->loc_socket, -1);
    }
    EXPECT_EQ(Nsi.mboxes[mb].readflds.count, 1);
    int order = 0;
    for (nsi_sess* s = Nsi.mboxes[mb].head; s; s = s->next) EXPECT_EQ(s->sid, order++);
    EXPECT_EQ(order, Nsi.Nsess);
    EXPECT_EQ(netopen(mb, "NODE2", nullptr, "FM", SO_LSTN), -1);  // table full

    // Closing one in the middle keeps the rest in order.
    EXPECT_EQ(netclose(5), 0);
    order = 0;
    // With 5 gone the list runs 0, 1, 2, 3, 4, 6, 7 and so on, so positions from 5 onward hold sid
    // position + 1.
    for (nsi_sess* s = Nsi.mboxes[mb].head; s; s = s->next, ++order) EXPECT_EQ(s->sid, order < 5 ? order : order + 1);
    // The freed slot 5 is reused, but the new session is appended at the tail rather than put back
    // at position 5.
    EXPECT_EQ(netopen(mb, "NODE3", nullptr, "FM", SO_LSTN), 5);
    nsi_sess* last = Nsi.mboxes[mb].head;
    while (last->next) last = last->next;
    EXPECT_EQ(last->sid, 5);
}

TEST_F(NsiOpen, CallsNobodyWaitsForAreClosedWithoutAnEvent) {
    int mb = mailbox("NODE2", "KSFMSERV");
    int sid = netopen(mb, "NODE3", nullptr, "FM", SO_LSTN);  // waits for NODE3 only
    ASSERT_GE(sid, 0);
    Fd stranger(peer_connect("127.0.0.1", "127.0.0.2", base + 1));
    ASSERT_GE(stranger.fd, 0);
    ASSERT_TRUE(peer_send(stranger.fd, port_msg(1234)));
    Netmsg m = wait_event(mb, 1000, 1);
    EXPECT_EQ(m.msg, MBM_NOMESS);
    EXPECT_EQ(peer_recv(stranger.fd, 1, 2000), "");  // closed on it
    EXPECT_EQ(Nsi.sessions[sid].os_state, OSS_LSTN);
    // The listening socket is still watched for exceptions after the unwanted call.
    EXPECT_TRUE(sset_has(Nsi.mboxes[mb].exceptflds, Nsi.mboxes[mb].Lstn_socket));

    // With no listening session at all the call is accepted and dropped.
    EXPECT_EQ(netclose(sid), 0);
    // With the last listener closed, a new call is still accepted by the mailbox socket and then
    // dropped. The trace line shows at level 3 for letter N.
    Fd late(peer_connect("127.0.0.3", "127.0.0.2", base + 1));
    ASSERT_GE(late.fd, 0);
    Net_levels['N' - 'A' + 1] = 3;
    testing::internal::CaptureStdout();
    m = wait_event(mb, 1000, 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(m.msg, MBM_NOMESS);
    EXPECT_NE(out.find("netreceive(): Called ACCEPT of unwanted connect"), std::string::npos);
    EXPECT_EQ(peer_recv(late.fd, 1, 2000), "");
}

// About ten seconds: the port message of the first call never comes.
TEST_F(NsiOpen, StarListenerGoesBackToStarWhenThePortMessageNeverComes) {
    int mb = mailbox("NODE2", "KSFMSERV");
    int sid = netopen(mb, "*", nullptr, "FM", SO_LSTN);
    ASSERT_GE(sid, 0);
    Fd silent(peer_connect("127.0.0.1", "127.0.0.2", base + 1));
    ASSERT_GE(silent.fd, 0);
    // One receive takes the silent call. Afterwards the listener is back to "*" with no socket and
    // no node counted, the mailbox socket is watched again for reads and exceptions, and the
    // caller sees its connection closed.
    Netmsg m = wait_event(mb, 1000, 1);
    EXPECT_EQ(m.msg, MBM_NOMESS);
    nsi_sess& s = Nsi.sessions[sid];
    EXPECT_EQ(s.os_state, OSS_LSTN);
    EXPECT_STREQ(s.sock->rmt_node, "*");
    EXPECT_EQ(s.sock->loc_socket, -1);
    EXPECT_EQ(Nsi.mboxes[mb].Num_nodes, 0);
    int lstn = Nsi.mboxes[mb].Lstn_socket;
    EXPECT_TRUE(sset_has(Nsi.mboxes[mb].readflds, lstn));
    EXPECT_TRUE(sset_has(Nsi.mboxes[mb].exceptflds, lstn));
    EXPECT_EQ(peer_recv(silent.fd, 1, 2000), "");

    // The next caller's port message comes in two pieces; the packet
    // behind it must not shift.
    Fd caller(peer_connect("127.0.0.3", "127.0.0.2", base + 1));
    ASSERT_GE(caller.fd, 0);
    // 0x4321 goes out as the bytes 0x21 then 0x43. The first byte arrives alone, and the second
    // follows 300 ms later together with eight data bytes.
    std::string msg = port_msg(0x4321);
    ASSERT_TRUE(peer_send(caller.fd, msg.substr(0, 1)));
    std::thread rest([&] {
        pause_ms(300);
        peer_send(caller.fd, msg.substr(1) + "ABCDEFGH");
    });
    m = wait_event(mb, 1000, 3);
    rest.join();
    ASSERT_EQ(m.msg, MBM_CONNECT);
    EXPECT_EQ(m.sid, sid);
    EXPECT_STREQ(s.sock->rmt_node, "NODE3");
    EXPECT_EQ(s.sock->rmt_port, 0x4321);
    EXPECT_FALSE(sset_has(Nsi.mboxes[mb].readflds, lstn));  // until the next listener opens
    char in[8];
    m = wait_event(mb, 1000, 3, in, 8);
    ASSERT_EQ(m.msg, MBM_RECV);
    EXPECT_EQ(bytes(in, 8), "ABCDEFGH");
}

}  // namespace

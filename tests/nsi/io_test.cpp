// Sending, receiving and closing: packets in pieces, a peer that closes,
// large writes, writes that must be refused, the send time-out, and hang-up.
#include "tests/nsi/nsi_fixture.h"

#include "platform/base/base.h"
#include "task/task.h"

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

using namespace nsitest;

namespace {

using NsiIo = NsiTest;

// A session of mailbox NODE2 that a peer from NODE1 called (mode SO_LSTN
// or SO_LSTN_BOTH).
int called_session(int mb, int mode, int port, Fd& peer) {
    // The session listens before the peer connects; the peer calls from NODE1's address and sends
    // the two-byte port message, and the mailbox must then report MBM_CONNECT for this session
    // within three waits.
    int sid = netopen(mb, "NODE1", nullptr, "FM", mode);
    if (sid < 0) return -1;
    peer.reset(peer_connect("127.0.0.1", "127.0.0.2", port));
    if (peer.fd < 0 || !peer_send(peer.fd, port_msg(1000))) return -1;
    Netmsg m = wait_event(mb, 1000, 3);
    return m.msg == MBM_CONNECT && m.sid == sid ? sid : -1;
}

// A calling session of mailbox NODE1 to a plain listener on NODE2; the
// accepted peer has read the port message.
int calling_session(int mb, int mode, Fd& server, Fd& peer) {
    int port = 0;
    // Port 0 lets the system choose a free port; it is read back and passed on as the service
    // string.
    server.reset(peer_listen("127.0.0.2", 0, 5, &port));
    int sid = netopen(mb, "NODE2", std::to_string(port).c_str(), "FM", mode);
    if (sid < 0) return -1;
    Netmsg m = wait_event(mb, 1000, 4);
    if (m.msg != MBM_CONNECT || m.sid != sid) return -1;
    // After connecting, the layer sends the two-byte port message, which the accepted peer must
    // read before the session counts as ready.
    peer.reset(peer_accept(server.fd, 2000));
    return peer_recv(peer.fd, 2, 2000).size() == 2 ? sid : -1;
}

TEST_F(NsiIo, PacketInTwoPiecesIsDeliveredWhole) {
    int mb = mailbox("NODE2", "KSFMSERV");
    Fd peer;
    int sid = called_session(mb, SO_LSTN, base + 1, peer);
    ASSERT_GE(sid, 0);
    // A Select_time of 2 gives so_recv time to wait for the tail, sent 300 ms later: 8 bytes are
    // asked for, 5 arrive first, a warning is logged, then all 8 are shown in hex.
    Nsi.Select_time = 2;
    ASSERT_TRUE(peer_send(peer.fd, "HEAD-"));
    std::thread tail([&] {
        pause_ms(300);
        peer_send(peer.fd, "END");
    });
    char in[8] = {};
    Net_levels['R' - 'A' + 1] = 4;
    testing::internal::CaptureStdout();
    Netmsg m = wait_event(mb, 1000, 3, in, 8);
    std::string out = testing::internal::GetCapturedStdout();
    tail.join();
    ASSERT_EQ(m.msg, MBM_RECV);
    EXPECT_EQ(m.length, 8);
    EXPECT_EQ(std::string(in, 8), "HEAD-END");
    EXPECT_NE(out.find("WARNING, so_recv didn't get all, requested 8, got 5\n"), std::string::npos) << out;
    EXPECT_NE(out.find("so_recv(): data 48 45 41 44 2d 45 4e 44\n"), std::string::npos) << out;
    Net_levels['R' - 'A' + 1] = 0;

    // With no time for the rest, a short packet fails the receive; the
    // error is the session's previous code.
    Nsi.Select_time = 0;
    ASSERT_TRUE(peer_send(peer.fd, "ABC"));
    m = wait_event(mb, 1000, 3, in, 8);
    EXPECT_EQ(m.msg, MBM_ERROR);
    EXPECT_EQ(m.error, 0);
    EXPECT_EQ(m.length, 0);
}

// After the peer closes, each of three waits must repeat NSI_PEER_CLOSED with state OSS_BOTH and
// no data, until netclose; after that no message comes.
TEST_F(NsiIo, PeerCloseIsError32AtEveryWaitUntilClosed) {
    int mb = mailbox("NODE2", "KSFMSERV");
    Fd peer;
    int sid = called_session(mb, SO_LSTN_BOTH, base + 1, peer);
    ASSERT_GE(sid, 0);
    EXPECT_EQ(Nsi.sessions[sid].os_state, OSS_BOTH);
    EXPECT_EQ(netwrite(sid, "hello", 5), 5);
    EXPECT_EQ(peer_recv(peer.fd, 5, 2000), "hello");
    peer.reset();

    char in[8];
    for (int round = 0; round < 3; ++round) {
        Netmsg m = wait_event(mb, 1000, 1, in, 8);
        ASSERT_EQ(m.msg, MBM_ERROR) << round;
        EXPECT_EQ(m.sid, sid);
        EXPECT_EQ(m.error, NSI_PEER_CLOSED);
        EXPECT_EQ(m.state, OSS_BOTH);
        EXPECT_EQ(m.length, 0);
    }
    Net_levels['S' - 'A' + 1] = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(netwrite(sid, "again", 5), -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "ERROR in netwrite(): so_send() failed\n");
    EXPECT_EQ(netclose(sid), 0);
    EXPECT_EQ(wait_event(mb, 200, 1).msg, MBM_NOMESS);
}

// At most 32767 bytes per call, 70000 bytes take three sends (32767 + 32767 + 4466), so a fault
// armed for the fourth never fires; the reader thread drains the socket so that sending cannot
// block.
TEST_F(NsiIo, SeventyThousandBytesGoOutInPiecesOfAtMost32767) {
    int mb = mailbox("NODE1", "KSFM");
    Fd server, peer;
    int sid = calling_session(mb, SO_CALL_NOBIND, server, peer);
    ASSERT_GE(sid, 0);
    std::string data(70000, '\0');
    // The pattern varies along the buffer, so a lost or misplaced piece shows up in the
    // comparison.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
    std::string got;
    std::thread reader([&] { got = peer_recv(peer.fd, data.size(), 10000); });
    sys_fault_arm("send", 4, EIO);  // a fourth call would fail
    EXPECT_EQ(netwrite(sid, data.data(), static_cast<int>(data.size())), 70000);
    reader.join();
    EXPECT_FALSE(sys_fault_fired());
    EXPECT_TRUE(got == data);

    // At least three calls: failing the third fails the write.
    std::thread drain([&] { peer_recv(peer.fd, 2 * 32767, 1000); });
    sys_fault_arm("send", 3, EIO);
    testing::internal::CaptureStdout();
    EXPECT_EQ(netwrite(sid, data.data(), static_cast<int>(data.size())), -1);
    testing::internal::GetCapturedStdout();
    drain.join();
    EXPECT_TRUE(sys_fault_fired());
    EXPECT_EQ(Nsi.sessions[sid].sock->so_retcode, EIO);
}

// A session opened with SO_LSTN only receives, so writing is refused.
TEST_F(NsiIo, WritesAreRefusedOnReceiveOnlyAndHungUpSessions) {
    int mb = mailbox("NODE2", "KSFMSERV");
    Fd peer;
    int sid = called_session(mb, SO_LSTN, base + 1, peer);
    ASSERT_GE(sid, 0);
    Net_levels['S' - 'A' + 1] = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(netwrite(sid, "x", 1), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR in netwrite(): so_send() failed\n");

    int mb1 = mailbox("NODE1", "KSFM");
    Fd server, callee;
    int out = calling_session(mb1, SO_CALL_NOBIND, server, callee);
    ASSERT_GE(out, 0);
    int s = Nsi.sessions[out].sock->loc_socket;
    // After hang-up the state is OSS_HNGP, the socket has left the read set, writes are refused
    // and the peer sees the connection reset at once.
    EXPECT_EQ(so_hngp(&Nsi.sessions[out]), 0);
    EXPECT_EQ(Nsi.sessions[out].os_state, OSS_HNGP);
    EXPECT_FALSE(sset_has(Nsi.mboxes[mb1].readflds, s));
    testing::internal::CaptureStdout();
    EXPECT_EQ(netwrite(out, "x", 1), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR in netwrite(): so_send() failed\n");
    EXPECT_EQ(peer_recv(callee.fd, 1, 2000), "");  // reset at once
    EXPECT_EQ(netclose(out), 0);
    EXPECT_EQ(so_hngp(&Nsi.sessions[sid]), 0);  // an accepted call hangs up too
    EXPECT_EQ(peer_recv(peer.fd, 1, 2000), "");
}

TEST_F(NsiIo, SendGivesUpWhenThePeerStopsReading) {
    int mb = mailbox("NODE1", "KSFM");
    Fd server, peer;
    int sid = calling_session(mb, SO_CALL_NOBIND, server, peer);
    ASSERT_GE(sid, 0);
    // The first argument shows up as the 2-second limit in the message; 32 MiB fills the socket
    // buffers while the peer reads nothing, so the send times out and leaves SOCK_EWOULDBLOCK.
    nsi_set_send(2, 10);
    std::vector<char> big(32u << 20, 'x');  // more than the socket buffers hold
    Net_levels['S' - 'A' + 1] = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(netwrite(sid, big.data(), static_cast<int>(big.size())), -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ERROR: send timeout (ST = 2 sec) expired for node <NODE2>\n"), std::string::npos);
    EXPECT_EQ(Nsi.sessions[sid].sock->so_retcode, SOCK_EWOULDBLOCK);
}

TEST_F(NsiIo, ReceivingNothingTouchesNoSocket) {
    int mb = mailbox("NODE2", "KSFMSERV");
    Fd peer;
    int sid = called_session(mb, SO_LSTN, base + 1, peer);
    ASSERT_GE(sid, 0);
    sys_fault_arm("recv", 1, EIO, true);
    // Asking for zero bytes must return 0 without any recv call, as the armed fault shows by not
    // firing.
    EXPECT_EQ(so_recv(&Nsi.sessions[sid], nullptr, 0), 0);
    EXPECT_FALSE(sys_fault_fired());
}

}  // namespace

// The event wait: several ready sessions from one wait, no event, the
// time-out rules, and connects that are refused or never answered.
#include "tests/nsi/nsi_fixture.h"

#include "platform/base/base.h"
#include "task/task.h"

#include <cerrno>
#include <string>

using namespace nsitest;

namespace {

using NsiWait = NsiTest;

// A listening session for node, and a peer from ip that called it and
// sent its port message.
int accept_peer(int mb, const char* node, const char* ip, int port, Fd& peer) {
    int sid = netopen(mb, node, nullptr, "FM", SO_LSTN);
    if (sid < 0) return -1;
    peer.reset(peer_connect(ip, "127.0.0.2", port));
    if (peer.fd < 0 || !peer_send(peer.fd, port_msg(1000))) return -1;
    Netmsg m = wait_event(mb, 1000, 3);
    return m.msg == MBM_CONNECT && m.sid == sid ? sid : -1;
}

TEST_F(NsiWait, OneWaitServesTwoReadySessionsOldestFirst) {
    int mb = mailbox("NODE2", "KSFMSERV");
    Fd p1, p3;
    int older = accept_peer(mb, "NODE1", "127.0.0.1", base + 1, p1);
    int newer = accept_peer(mb, "NODE3", "127.0.0.3", base + 1, p3);
    ASSERT_GE(older, 0);
    ASSERT_GE(newer, 0);
    ASSERT_TRUE(peer_send(p3.fd, "33333333"));  // the newer one first
    ASSERT_TRUE(peer_send(p1.fd, "11111111"));
    pause_ms(50);

    char in[8];
    Netmsg m = wait_event(mb, 1000, 1, in, 8);
    ASSERT_EQ(m.msg, MBM_RECV);
    EXPECT_EQ(m.sid, older);
    EXPECT_EQ(std::string(in, 8), "11111111");
    EXPECT_EQ(Nsi.mboxes[mb].NS, 2);

    // The second comes from the same wait: a failing wait is never made.
    sys_fault_arm("poll", 1, EINTR);
    m = wait_event(mb, 1000, 1, in, 8);
    ASSERT_EQ(m.msg, MBM_RECV);
    EXPECT_EQ(m.sid, newer);
    EXPECT_EQ(std::string(in, 8), "33333333");
    EXPECT_FALSE(sys_fault_fired());

    // Then it waits again; a failed wait is no event.
    Net_levels['N' - 'A' + 1] = 1;
    testing::internal::CaptureStdout();
    m = wait_event(mb, 1000, 1, in, 8);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(sys_fault_fired());
    EXPECT_EQ(m.msg, MBM_NOMESS);
    EXPECT_NE(out.find("ERROR in netreceive(): select() failed, errno = 10004\n"), std::string::npos);
}

TEST_F(NsiWait, NoEventGivesSidMinusOneAndLengthZero) {
    int mb = mailbox("NODE2", "KSFMSERV");
    ASSERT_GE(netopen(mb, "*", nullptr, "FM", SO_LSTN), 0);
    char in[4];
    Netmsg m{};
    m.sid = 9;
    m.error = 9;
    m.state = 77;
    m.length = 4;
    m.buffer = in;
    m.timeout = 0;  // look once
    EXPECT_EQ(netreceive(mb, &m), -1);
    EXPECT_EQ(m.msg, MBM_NOMESS);
    EXPECT_EQ(m.sid, -1);
    EXPECT_EQ(m.error, 0);
    EXPECT_EQ(m.length, 0);
    EXPECT_EQ(m.state, 77);  // untouched
}

TEST_F(NsiWait, TimeOutIsCutToWholeSeconds) {
    struct row { int timeout, wait; };
    const row rows[] = {{-1, -1}, {0, 0}, {1, 1}, {999, 999}, {1000, 1000}, {1500, 1000}, {2999, 2000}, {60000, 60000}};
    for (const row& r : rows) EXPECT_EQ(nsi_wait_ms(r.timeout), r.wait) << r.timeout;
}

TEST_F(NsiWait, RefusedConnectIsAnErrorWithItsCode) {
    int port = 0;
    { Fd probe(peer_listen("127.0.0.2", 0, 1, &port)); }  // nobody listens there now
    int mb = mailbox("NODE1", "KSFM");
    int sid = netopen(mb, "NODE2", std::to_string(port).c_str(), "FM", SO_CALL_NOBIND);
    ASSERT_GE(sid, 0);
    Netmsg m = wait_event(mb, 1000, 3);
    ASSERT_EQ(m.msg, MBM_ERROR);
    EXPECT_EQ(m.sid, sid);
    EXPECT_EQ(m.state, OSS_RDCN);
    EXPECT_EQ(m.error, SOCK_ECONNREFUSED);
    EXPECT_EQ(Nsi.sessions[sid].flags, SOF_ERROR);
    // Disarmed: no more events for it.
    EXPECT_EQ(wait_event(mb, 200, 1).msg, MBM_NOMESS);
    testing::internal::CaptureStdout();
    EXPECT_EQ(netwrite(sid, "x", 1), -1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(netclose(sid), 0);

    // Refused at once by the host: the same event and code.
    sys_fault_arm("connect", 1, ECONNREFUSED);
    sid = netopen(mb, "NODE2", std::to_string(port).c_str(), "FM", SO_CALL_NOBIND);
    ASSERT_GE(sid, 0);
    m = wait_event(mb, 1000, 3);
    EXPECT_TRUE(sys_fault_fired());
    ASSERT_EQ(m.msg, MBM_ERROR);
    EXPECT_EQ(m.error, SOCK_ECONNREFUSED);
    EXPECT_EQ(netclose(sid), 0);
}

// About twelve seconds: a connect that is never answered.
TEST_F(NsiWait, UnansweredConnectFailsAtTheTwelfthPoll) {
    // A listener whose queue is full drops every further call unanswered.
    int port = 0;
    Fd full(peer_listen("127.0.0.2", 0, 0, &port));
    ASSERT_GE(full.fd, 0);
    Fd first(peer_connect("127.0.0.1", "127.0.0.2", port));
    ASSERT_GE(first.fd, 0);

    int mb = mailbox("NODE1", "KSFM");
    int sid = netopen(mb, "NODE2", std::to_string(port).c_str(), "FM", SO_CALL_NOBIND);
    ASSERT_GE(sid, 0);
    Net_levels['S' - 'A' + 1] = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(netwrite(sid, "x", 1), -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ERROR in netwrite(): funky session state: 9\n"), std::string::npos);

    int empty = 0;
    Netmsg m{};
    for (int call = 0; call < 15; ++call) {
        m = Netmsg{};
        m.timeout = -1;  // no limit, but a connect at the head waits 1 s
        if (netreceive(mb, &m) == 0) break;
        ++empty;
        EXPECT_EQ(Nsi.sessions[sid].os_state, OSS_RDCN);
    }
    EXPECT_EQ(empty, 11);
    ASSERT_EQ(m.msg, MBM_ERROR);
    EXPECT_EQ(m.sid, sid);
    EXPECT_EQ(m.state, OSS_RDCN);
    EXPECT_EQ(m.error, SOCK_ETIMEDOUT);
    EXPECT_EQ(Nsi.sessions[sid].polls, 12);
    EXPECT_EQ(netclose(sid), 0);
}

}  // namespace

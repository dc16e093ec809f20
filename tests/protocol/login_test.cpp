// The conversation: rlogin against the test peer (and its failures),
// sendcmd with its outcomes and the argument limit, client_logout,
// close_sessions and drain_mailbox.
#include "KSFMLib/ksfmlib.h"
#include "KSFMLib/pkt_format.h"
#include "NSIWin/nsi.h"
#include "platform/kernel/kernel.h"
#include "task/task.h"
#include "tests/protocol/proto_env.h"

#include <arpa/inet.h>
#include <cstring>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace peer;

namespace {

using pt::add;

// The server's side of one accepted command: ready, ACK, reply, the ACK.
std::vector<step> command_steps(const char* reply) {
    // The first ACK is the ready signal, and the second acknowledges the command packet. The reply
    // is a one-byte data packet, and the final RECV takes the client's ACK of it.
    return {{ANSWER, PKT_ACK}, {RECV}, {ANSWER, PKT_ACK}, {DATA, 1, reply}, {RECV}};
}
// The server's side of a logout after a ready signal.
std::vector<step> logout_steps() { return {{ANSWER, PKT_ACK}, {RECV}, {ANSWER, PKT_ACK}, {WAIT_EOF}}; }

}  // namespace

TEST(Login, ReportsRloginThenLoginAndLogsOutWithAHangup) {
    pt::ProtoEnv env;
    ASSERT_TRUE(env.ok());
    test_peer p(env.bufsize(), env.serv_port());
    auto s = pt::login_steps();
    add(s, logout_steps());
    p.run(s);

    // Index 4 is the slot for letter D. It is set back to 0 right after the call so later tests
    // print nothing.
    Task_levels['D' - 'A' + 1] = 1;  // reports are traced as they are made
    testing::internal::CaptureStdout();
    // The node is given in lower case, but both reports name NODE2.
    int rc = rlogin("node2");
    std::string trace = testing::internal::GetCapturedStdout();
    Task_levels['D' - 'A' + 1] = 0;
    ASSERT_EQ(rc, 0);
    // LOGIN is searched for only after the RLOGIN position, so the check also proves the order of
    // the two reports.
    size_t at_rlogin = trace.find(pt::report_text("RLOGIN", "NODE2"));
    size_t at_login = trace.find(pt::report_text("LOGIN", "NODE2"), at_rlogin + 1);
    EXPECT_NE(at_rlogin, std::string::npos) << trace;
    EXPECT_NE(at_login, std::string::npos) << trace;
    // The message tag keeps only the last report made.
    EXPECT_EQ(env.message(), pt::report_text("LOGIN", "NODE2"));
    EXPECT_EQ(nsi_session(Proto.write_sid)->os_state, OSS_SEND);
    EXPECT_EQ(nsi_session(Proto.read_sid)->os_state, OSS_RECV);
    // The call announced the client's service port.
    EXPECT_EQ(p.client_port(), env.ksfm_port());

    client_logout(1);
    ASSERT_TRUE(p.finish()) << p.error();
    auto got = p.received();
    // Logging out sends exactly one packet, the hang-up.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].bytes[PKT_HDR_LEN], CL_HANGUP);
    EXPECT_TRUE(pt::session_closed(Proto.write_sid));
    EXPECT_TRUE(pt::session_closed(Proto.read_sid));
}

TEST(Login, PeerThatNeverCallsBackTimesOut) {
    pt::ProtoEnv env;
    ASSERT_TRUE(env.ok());
    test_peer p(env.bufsize(), env.serv_port());
    // The peer accepts but never calls back, so rlogin waits for the callback until it times out.
    p.run({{ACCEPT}});
    EXPECT_EQ(rlogin("NODE2"), -1);
    EXPECT_EQ(env.message(), pt::report_text("NETOPENTO", "NODE2"));
    EXPECT_TRUE(pt::session_closed(Proto.write_sid));
    EXPECT_TRUE(pt::session_closed(Proto.read_sid));
    EXPECT_TRUE(p.finish()) << p.error();
}

TEST(Login, UnknownNodeCannotBeOpened) {
    pt::ProtoEnv env;
    ASSERT_TRUE(env.ok());
    // No peer is started. NODE9 cannot be opened, so no session id is assigned.
    EXPECT_EQ(rlogin("NODE9"), -1);
    EXPECT_EQ(env.message(), pt::report_text("NETOPENFAIL", "NODE9"));
    EXPECT_LT(Proto.write_sid, 0);
    EXPECT_EQ(nsi_mailbox(Mbox_id)->head, nullptr);  // no session left behind
}

TEST(Login, PortInUseWithoutRetry) {
    pt::ProtoEnv env;
    ASSERT_TRUE(env.ok());
    // Occupies the client's service port before the service is registered, so the registration
    // below finds it busy.
    int blocker = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(env.ksfm_port());
    ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(blocker, 1), 0);
    ASSERT_EQ(netname(Mbox_id, Mbox_name, NN_ADD, "KSFM", "FMC", 0), 0);  // no retry on lower ports
    EXPECT_EQ(rlogin("NODE2"), -1);
    EXPECT_EQ(env.message(), pt::report_text("PORTBUSY", "NODE2"));
    EXPECT_EQ(nsi_mailbox(Mbox_id)->head, nullptr);
    close(blocker);
}

TEST(Login, TwoLoginsRestartTheSequencesAtOne) {
    pt::ProtoEnv env;
    ASSERT_TRUE(env.ok());
    test_peer p(env.bufsize(), env.serv_port());
    std::vector<step> s;
    for (int login = 0; login < 2; ++login) {
        add(s, pt::login_steps());
        add(s, command_steps("Y"));
        add(s, logout_steps());
    }
    p.run(s);
    for (int login = 0; login < 2; ++login) {
        SCOPED_TRACE(login);
        ASSERT_EQ(rlogin("NODE2"), 0);
        EXPECT_EQ(sendcmd(CL_DELETE, "C:\\data\\old.txt"), 0);  // the reply carries sequence 1
        client_logout(1);
    }
    ASSERT_TRUE(p.finish()) << p.error();
    auto got = p.received();
    // Per login: the command with sequence 1, the ACK of the reply, and the hang-up with sequence
    // 2. The second login starts its sequence at 1 again.
    ASSERT_EQ(got.size(), 6u);  // per login: command, ACK of the reply, hang-up
    for (size_t login = 0; login < 2; ++login) {
        EXPECT_EQ(got[3 * login].bytes[PH_SSEQ], 1);
        EXPECT_EQ(got[3 * login].bytes[PKT_HDR_LEN], CL_DELETE);
        EXPECT_EQ(got[3 * login + 1].bytes[PH_TYPE], PKT_ACK);
        EXPECT_EQ(got[3 * login + 2].bytes[PH_SSEQ], 2);
    }
}

TEST(Login, TerminationRequestEndsItWithoutLogin) {
    pt::ProtoEnv env;
    ASSERT_TRUE(env.ok());
    test_peer p(env.bufsize(), env.serv_port());
    p.run({});  // listens, never answers: only the request ends the waits early
    // A termination request is already pending when rlogin starts, which cuts its waits short.
    // Only the RLOGIN report is made, not LOGIN.
    ASSERT_GT(kernel_request_term("KSFM"), 0);
    EXPECT_EQ(rlogin("NODE2"), -1);
    EXPECT_EQ(env.message(), pt::report_text("RLOGIN", "NODE2"));
    EXPECT_TRUE(pt::session_closed(Proto.write_sid));
    EXPECT_TRUE(pt::session_closed(Proto.read_sid));
    EXPECT_TRUE(p.finish()) << p.error();
}

TEST(SendCmd, OutcomesOfOneCommand) {
    struct cmd_case {
        const char* name;
        std::vector<step> server;
        int want;
    } cases[] = {
        {"accepted", command_steps("Y"), 0},
        {"refused", command_steps("N"), REMOTE_REFUSED},
        {"no ready signal", {}, REMOTE_NETFAIL},
        {"command packet NAKed", {{ANSWER, PKT_ACK}, {RECV}, {ANSWER, PKT_NAK}}, REMOTE_NETFAIL},
        {"no reply", {{ANSWER, PKT_ACK}, {RECV}, {ANSWER, PKT_ACK}}, REMOTE_NETFAIL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pt::ProtoEnv env;
        ASSERT_TRUE(env.ok());
        test_peer p(env.bufsize(), env.serv_port());
        auto s = pt::login_steps();
        add(s, c.server);
        p.run(s);
        ASSERT_EQ(rlogin("NODE2"), 0);
        EXPECT_EQ(sendcmd(CL_LIST, "C:\\data\\*.*"), c.want);
        EXPECT_TRUE(p.finish()) << p.error();
        // ACKs carry no text, so only data packets are checked: the command byte, then the
        // argument, then a NUL.
        for (const auto& g : p.received()) {
            if (g.bytes[PH_TYPE] != PKT_DATA) continue;
            EXPECT_STREQ(reinterpret_cast<const char*>(&g.bytes[PKT_HDR_LEN]), "LC:\\data\\*.*");
        }
        pt::plain_close();
    }
}

TEST(SendCmd, ArgumentLimitFillsTheDataAreaAndOneMoreIsNotSent) {
    pt::ProtoEnv env;
    ASSERT_TRUE(env.ok());
    test_peer p(env.bufsize(), env.serv_port());
    auto s = pt::login_steps();
    add(s, command_steps("Y"));
    add(s, logout_steps());
    p.run(s);
    ASSERT_EQ(rlogin("NODE2"), 0);
    // The data area is BUFSIZE - 8 bytes: one command byte, BUFSIZE - 10 argument bytes and the
    // NUL. The count, BUFSIZE - 9, leaves out the NUL. One more character would need BUFSIZE - 7
    // bytes.
    std::string longest(static_cast<size_t>(BUFSIZE - 10), 'a');
    EXPECT_EQ(sendcmd(CL_READ, longest), 0);
    EXPECT_EQ(sendcmd(CL_READ, longest + "a"), REMOTE_REFUSED);  // nothing goes out
    client_logout(1);
    ASSERT_TRUE(p.finish()) << p.error();
    auto got = p.received();
    // The refused command sent nothing, so the hang-up still carries sequence 2.
    ASSERT_EQ(got.size(), 3u);  // command, ACK of the reply, hang-up
    const auto& cmd = got[0].bytes;
    EXPECT_EQ(pkt_hdr_count(pkt_hdr_decode(cmd)), BUFSIZE - 9);
    EXPECT_EQ(cmd[PKT_HDR_LEN], CL_READ);
    EXPECT_EQ(cmd[cmd.size() - 2], 'a');
    EXPECT_EQ(cmd.back(), 0);  // the NUL in the last byte of the data area
    EXPECT_EQ(got[2].bytes[PKT_HDR_LEN], CL_HANGUP);
    EXPECT_EQ(got[2].bytes[PH_SSEQ], 2);
}

TEST(Logout, CloseSessionsSendsNoHangup) {
    pt::ProtoEnv env;
    ASSERT_TRUE(env.ok());
    test_peer p(env.bufsize(), env.serv_port());
    auto s = pt::login_steps();
    // The peer expects nothing more than the connection closing, so any packet it receives would
    // show up in received().
    add(s, {{WAIT_EOF}});
    p.run(s);
    ASSERT_EQ(rlogin("NODE2"), 0);
    close_sessions();
    ASSERT_TRUE(p.finish()) << p.error();
    EXPECT_TRUE(p.received().empty());
    EXPECT_TRUE(pt::session_closed(Proto.write_sid));
    EXPECT_TRUE(pt::session_closed(Proto.read_sid));
}

TEST(Logout, DrainMailboxDropsWaitingEvents) {
    pt::ProtoEnv env;
    ASSERT_TRUE(env.ok());
    int xs = netopen(Mbox_id, "NODE3", "KSFMSERV", "FM", SO_LSTN);
    ASSERT_GE(xs, 0);
    test_peer p(env.bufsize(), env.serv_port());
    auto s = pt::login_steps();
    add(s, {{EXTRA_CALL}});
    // Three packets on the extra connection, which queue events on the client's mailbox.
    for (int i = 0; i < 3; ++i) add(s, {{DATA, 1, "z", F_NONE, EXTRA_CONN}});
    p.run(s);
    ASSERT_EQ(rlogin("NODE2"), 0);
    ASSERT_TRUE(pt::wait_event_for(xs, MBM_CONNECT));
    ASSERT_TRUE(p.finish()) << p.error();
    drain_mailbox();
    Netmsg m{};
    m.buffer = reinterpret_cast<char*>(Recv_buf);
    m.length = BUFSIZE;
    // A zero time-out makes netreceive return at once. -1 then means nothing was left waiting
    // after the drain.
    m.timeout = 0;
    EXPECT_EQ(netreceive(Mbox_id, &m), -1);
    netclose(xs);
    close_sessions();
}

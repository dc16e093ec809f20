// Waiting for the server: acknowledgements (recvack, waitfor_acks), data
// packets (recvpkt), the ready signal (wait_for_ok) and the status packet.
#include "KSFMLib/ksfmlib.h"
#include "KSFMLib/pkt_format.h"
#include "NSIWin/nsi.h"
#include "tests/protocol/proto_env.h"

#include <gtest/gtest.h>

using namespace peer;

namespace {

using pt::add;
using pt::plain_close;

}  // namespace

TEST(RecvAck, OneSentPacketAgainstEachAnswer) {
    // One case per kind of server answer to a single one-byte data packet: the return code of
    // sendpkt and how many acknowledgements are still outstanding afterwards.
    struct ack_case {
        const char* name;
        std::vector<step> reply;
        int want_rc;
        int want_acks;   // Acks_needed afterwards
    } cases[] = {
        {"ACK", {{ANSWER, PKT_ACK}}, PKT_OK, 0},
        {"NAK", {{ANSWER, PKT_NAK}}, PKT_FAIL, 0},
        {"unwanted data packet", {{DATA, 1, "X"}}, PKT_FAIL, 1},
        {"hang-up packet on the read session", {{DATA, 1, "H"}}, PKT_FAIL, 1},
        {"read session broken", {{CLOSE}}, PKT_FAIL, 0},
        {"silent server (ack time-out)", {}, PKT_FAIL, 0},
    };
    // Each case gets a fresh environment and peer, so a leftover Acks_needed or an open session
    // cannot carry into the next case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pt::ProtoEnv env;
        ASSERT_TRUE(env.ok());
        test_peer p(env.bufsize(), env.serv_port());
        // The peer script is the login exchange, then receiving the client's packet, then the
        // case's reply.
        auto s = pt::login_steps();
        add(s, {{RECV}});
        add(s, c.reply);
        p.run(s);
        ASSERT_EQ(rlogin("NODE2"), 0);
        // One data byte right after the header; sendpkt(1) sends it with a count of 1 and then
        // waits for its acknowledgement.
        Send_buf[PKT_HDR_LEN] = 'd';
        EXPECT_EQ(sendpkt(1), c.want_rc);
        // A NAK or a broken session settles the outstanding acknowledgement. A data packet in its
        // place leaves it counted (1), because the ACK may still come.
        EXPECT_EQ(Proto.Acks_needed, c.want_acks);
        EXPECT_TRUE(p.finish()) << p.error();
        plain_close();
    }
}

TEST(RecvAck, UnwantedDataLeavesTheAckForTheNextWait) {
    pt::ProtoEnv env;
    ASSERT_TRUE(env.ok());
    test_peer p(env.bufsize(), env.serv_port());
    auto s = pt::login_steps();
    // The server talks out of turn, then acknowledges, then sends its packet
    // again under the sequence number the client still expects.
    add(s, {{RECV}, {DATA, 1, "X"}, {ANSWER, PKT_ACK}, {DATA, 1, "Y", F_OLD_SEQ}, {RECV}});
    p.run(s);
    ASSERT_EQ(rlogin("NODE2"), 0);
    Send_buf[PKT_HDR_LEN] = 'd';
    EXPECT_EQ(sendpkt(1), PKT_FAIL);
    EXPECT_EQ(Proto.Acks_needed, 1);
    // recvpkt returns the data count, here 1. The leftover acknowledgement is consumed before the
    // data packet is taken, which brings Acks_needed back to 0.
    EXPECT_EQ(recvpkt(), 1);  // collects the acknowledgement first
    EXPECT_EQ(Proto.Acks_needed, 0);
    EXPECT_EQ(Recv_buf[PKT_HDR_LEN], 'Y');
    ASSERT_TRUE(p.finish()) << p.error();
    // The last packet the peer got is the client's ACK of "Y".
    EXPECT_EQ(p.received().back().bytes[PH_TYPE], PKT_ACK);
    plain_close();
}

// A conversation broken off while an acknowledgement was outstanding must
// not make the next login's first packet wait for two.
TEST(RecvAck, NewLoginForgetsALeftoverAcknowledgement) {
    pt::ProtoEnv env;
    ASSERT_TRUE(env.ok());
    test_peer p(env.bufsize(), env.serv_port());
    auto s = pt::login_steps();
    add(s, {{RECV}, {DATA, 1, "X"}});
    add(s, pt::login_steps());
    add(s, {{RECV}, {ANSWER, PKT_ACK}});
    p.run(s);
    ASSERT_EQ(rlogin("NODE2"), 0);
    Send_buf[PKT_HDR_LEN] = 'd';
    EXPECT_EQ(sendpkt(1), PKT_FAIL);
    // The broken-off exchange leaves one acknowledgement pending when the sessions are closed.
    // rlogin must reset the count to 0, or the ACK below would not be enough for sendpkt.
    EXPECT_EQ(Proto.Acks_needed, 1);
    plain_close();
    ASSERT_EQ(rlogin("NODE2"), 0);
    EXPECT_EQ(Proto.Acks_needed, 0);
    Send_buf[PKT_HDR_LEN] = 'd';
    EXPECT_EQ(sendpkt(1), PKT_OK);
    ASSERT_TRUE(p.finish()) << p.error();
    plain_close();
}

TEST(RecvAck, NothingOutstandingMeansNoWait) {
    pt::ProtoEnv env;
    ASSERT_TRUE(env.ok());
    test_peer p(env.bufsize(), env.serv_port());
    auto s = pt::login_steps();
    add(s, {{DATA, 1, "Y"}, {RECV}});
    p.run(s);
    ASSERT_EQ(rlogin("NODE2"), 0);
    // With Acks_needed at 0, recvack returns PKT_ACKED at once and leaves the queued data packet
    // for recvpkt.
    EXPECT_EQ(recvack(1), PKT_ACKED);
    EXPECT_EQ(recvpkt(), 1);  // the packet was not taken by recvack
    ASSERT_TRUE(p.finish()) << p.error();
    plain_close();
}

// A third node's session on the same mailbox: its events are not the login's.
TEST(RecvAck, AckOnAnotherSessionCountsAndOtherEventsDoNotDisturbRecvpkt) {
    pt::ProtoEnv env;
    ASSERT_TRUE(env.ok());
    // A listening session for NODE3 on the client's own mailbox, which the peer's EXTRA_CALL
    // connects to.
    int xs = netopen(Mbox_id, "NODE3", "KSFMSERV", "FM", SO_LSTN);
    ASSERT_GE(xs, 0);
    test_peer p(env.bufsize(), env.serv_port());
    auto s = pt::login_steps();
    // The ACK for the client's packet arrives on the extra connection. It still counts, so sendpkt
    // succeeds below.
    add(s, {{EXTRA_CALL}, {RECV}, {ANSWER, PKT_ACK, "", F_NONE, EXTRA_CONN}});
    // The pause lets the extra connection's packet and its close reach the mailbox before "Y", so
    // recvpkt has to pass over them first.
    add(s, {{DATA, 2, "zz", F_OLD_SEQ, EXTRA_CONN}, {CLOSE, 0, "", F_NONE, EXTRA_CONN}, {PAUSE, 300},
            {DATA, 1, "Y"}, {RECV}});
    p.run(s);
    ASSERT_EQ(rlogin("NODE2"), 0);
    ASSERT_TRUE(pt::wait_event_for(xs, MBM_CONNECT));
    Send_buf[PKT_HDR_LEN] = 'd';
    EXPECT_EQ(sendpkt(1), PKT_OK);
    EXPECT_EQ(Proto.Acks_needed, 0);
    // The third session's packet and its failure are dropped on the way.
    EXPECT_EQ(recvpkt(), 1);
    EXPECT_EQ(Recv_buf[PKT_HDR_LEN], 'Y');
    ASSERT_TRUE(p.finish()) << p.error();
    netclose(xs);
    plain_close();
}

TEST(RecvPkt, FaultyPacketsAreRefusedThenTheSameSequenceAccepted) {
    // Each fault is sent on its own, and the last entry combines three. Every faulty packet is
    // followed by a good one with a count of 4.
    const unsigned faults[] = {F_DATA_SUM, F_HDR_SUM, F_SEQ, F_SOH, F_SOT, F_BIG_COUNT,
                               F_SOH | F_SEQ | F_DATA_SUM};
    pt::ProtoEnv env;
    ASSERT_TRUE(env.ok());
    test_peer p(env.bufsize(), env.serv_port());
    auto s = pt::login_steps();
    for (unsigned f : faults) add(s, {{DATA, 3, "bad", f}, {RECV}, {DATA, 4, "good"}, {RECV}});
    add(s, {{DATA, 0, ""}, {RECV}});
    p.run(s);
    ASSERT_EQ(rlogin("NODE2"), 0);
    for (unsigned f : faults) {
        // Each faulty packet makes recvpkt fail and NAK it. The good packet after it is then
        // accepted, and 4 is its data count.
        EXPECT_EQ(recvpkt(), PKT_FAIL) << "fault " << f;
        EXPECT_EQ(recvpkt(), 4) << "after fault " << f;
    }
    // A packet with a count of 0 marks the end of data, and recvpkt returns 0.
    EXPECT_EQ(recvpkt(), 0);  // end of data
    ASSERT_TRUE(p.finish()) << p.error();
    auto got = p.received();
    // The peer got a NAK and an ACK per fault, plus the ACK of the end-of-data packet, so 2 × 7 +
    // 1 = 15 packets.
    ASSERT_EQ(got.size(), 2 * std::size(faults) + 1);
    for (size_t i = 0; i + 1 < got.size(); i += 2) {
        EXPECT_EQ(got[i].bytes[PH_TYPE], PKT_NAK) << i;     // one NAK per faulty packet
        EXPECT_EQ(got[i + 1].bytes[PH_TYPE], PKT_ACK) << i;
    }
    EXPECT_EQ(got.back().bytes[PH_TYPE], PKT_ACK);
    plain_close();
}

TEST(RecvPkt, SilentServerGivesUpAfterFiveWaits) {
    pt::ProtoEnv env;
    ASSERT_TRUE(env.ok());
    test_peer p(env.bufsize(), env.serv_port());
    p.run(pt::login_steps());
    ASSERT_EQ(rlogin("NODE2"), 0);
    EXPECT_EQ(recvpkt(), PKT_FAIL);
    // Nothing broke: the sessions are still connected.
    EXPECT_FALSE(pt::session_closed(Proto.read_sid));
    EXPECT_TRUE(p.finish()) << p.error();
    plain_close();
}

TEST(RecvStatus, SignedValueOrNetworkFailure) {
    pt::ProtoEnv env;
    ASSERT_TRUE(env.ok());
    test_peer p(env.bufsize(), env.serv_port());
    auto s = pt::login_steps();
    // 0xF4 0xFF, read low byte first, is 0xFFF4, which is -12 as a signed value. 0x07 0x00 gives
    // 7.
    add(s, {{DATA, 4, std::string("\xF4\xFF\0\0", 4)}, {RECV}, {DATA, 4, std::string("\x07\x00\0\0", 4)}, {RECV},
            {DATA, 0, ""}, {RECV}});
    p.run(s);
    ASSERT_EQ(rlogin("NODE2"), 0);
    EXPECT_EQ(recv_status(), -12);
    EXPECT_EQ(recv_status(), 7);
    EXPECT_EQ(recv_status(), REMOTE_NETFAIL);  // an end-of-data packet carries no status
    ASSERT_TRUE(p.finish()) << p.error();
    plain_close();
}

TEST(WaitForOk, ReadySignalsAndWhatTheyLeaveInTheMessageTag) {
    struct ready_case {
        const char* name;
        std::vector<step> signals;
        int want_rc;
        // Only the LOGIN report carries the node name, so every other expected report is built
        // with an empty argument.
        const char* want_key;  // report left in the message tag
    } cases[] = {
        {"ready", {{ANSWER, PKT_ACK}}, PKT_OK, "LOGIN"},
        {"busy, then ready", {{ANSWER, PKT_BUSY}, {PAUSE, 200}, {ANSWER, PKT_ACK}}, PKT_OK, "BUSYMSG"},
        {"busy, then nothing", {{ANSWER, PKT_BUSY}}, PKT_FAIL, "NOACK"},
        {"nothing", {}, PKT_FAIL, "NOMSG"},
        {"a data packet", {{DATA, 1, "Y"}}, PKT_FAIL, "LOGIN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pt::ProtoEnv env;
        ASSERT_TRUE(env.ok());
        test_peer p(env.bufsize(), env.serv_port());
        auto s = pt::login_steps();
        add(s, c.signals);
        p.run(s);
        ASSERT_EQ(rlogin("NODE2"), 0);
        EXPECT_EQ(wait_for_ok(), c.want_rc);
        // A data packet in place of the ready signal fails without a report of its own, so the tag
        // still holds the LOGIN report made by rlogin.
        std::string arg = std::string(c.want_key) == "LOGIN" ? "NODE2" : "";
        EXPECT_EQ(env.message(), pt::report_text(c.want_key, arg));
        EXPECT_TRUE(p.finish()) << p.error();
        plain_close();
    }
}

// Faults of the far node against the real ksfm, with a scripted server on
// the loopback: acknowledgements refused, packets damaged on the way, a
// server that stops reading, one that stays busy, and one that vanishes in
// the middle of a transfer.  Each command ends with 8 within the
// time-outs, and the task goes on serving commands.
#include "tests/fault/node.h"

#include "KSFMLib/pkt_format.h"
#include "tests/protocol/peer.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace {

using namespace peer;
using ft::LIMIT_MS;
using script = std::vector<step>;

void add(script& s, const script& more) { s.insert(s.end(), more.begin(), more.end()); }

// Login, then the server's side of one accepted command: ready, the
// command and its acknowledgement, the reply "Y" and the client's
// acknowledgement of it.
script accepted() {
    return {{ACCEPT}, {CALLBACK}, {ANSWER, PKT_ACK}, {RECV}, {ANSWER, PKT_ACK}, {DATA, 1, "Y"}, {RECV}};
}

// Packet types the client sent, in order.
std::vector<int> types(test_peer& p) {
    std::vector<int> out;
    for (const auto& g : p.received()) out.push_back(pkt_hdr_decode(g.bytes).ph_type);
    return out;
}

class RemoteFault : public ft::Node {
protected:
    // After a failed conversation a local copy still works.
    void next_command_works() {
        kstest::write_file(dir / "c/after.txt", "after");
        EXPECT_EQ(fire("copy", "C:\\AFTER.TXT", "D:\\AFTER.TXT"), 0) << text("ksfm_msg");
        EXPECT_EQ(kstest::read_file(dir / "d/AFTER.TXT"), "after");
    }
};

TEST_F(RemoteFault, NakForADataPacketEndsTheSend) {
    kstest::write_file(dir / "c/a.dat", std::string(2000, 'a'));
    start_ksfm();
    test_peer p(512, serv_port);
    ASSERT_TRUE(p.listening());
    script s = accepted();
    add(s, {{RECV}, {ANSWER, PKT_NAK}, {WAIT_EOF}});
    p.run(s);
    EXPECT_EQ(fire("copy", "C:\\A.DAT", "\\\\NODE2\\D\\A.DAT"), 8);
    EXPECT_EQ(text("ksfm_msg").rfind(catalogue("NETWRITE") + ": ", 0), 0u) << text("ksfm_msg");
    EXPECT_TRUE(p.finish()) << p.error();
    next_command_works();
}

// A damaged data packet from the server is answered with NAK and ends the
// receive; nothing of it is taken as file data.
struct damage {
    const char* name;
    unsigned faults;
};
void PrintTo(const damage& d, std::ostream* os) { *os << d.name; }

class DamagedPacket : public RemoteFault, public ::testing::WithParamInterface<damage> {};

TEST_P(DamagedPacket, IsRefusedAndEndsTheReceive) {
    start_ksfm();
    test_peer p(512, serv_port);
    ASSERT_TRUE(p.listening());
    script s = accepted();
    add(s, {{DATA, 5, "good!"}, {RECV}, {DATA, 5, "BAD!!", GetParam().faults}, {RECV}, {WAIT_EOF}});
    p.run(s);
    EXPECT_EQ(fire("copy", "\\\\NODE2\\D\\X.DAT", "D:\\X.DAT"), 8);
    EXPECT_EQ(text("ksfm_msg"), catalogue("NETREAD") + ": D\\X.DAT");
    EXPECT_TRUE(p.finish()) << p.error();
    // Ready's reply and command, the two answers: ACK for the good packet, NAK for the bad.
    std::vector<int> sent = types(p);
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[2], PKT_ACK);
    EXPECT_EQ(sent[3], PKT_NAK);
    EXPECT_EQ(kstest::read_file(dir / "d/X.DAT").find("BAD"), std::string::npos);
    next_command_works();
}

INSTANTIATE_TEST_SUITE_P(Fault, DamagedPacket,
                         ::testing::Values(damage{"DataSum", F_DATA_SUM}, damage{"HeaderSum", F_HDR_SUM},
                                           damage{"SequenceAhead", F_SEQ}, damage{"OldSequence", F_OLD_SEQ},
                                           damage{"CountPastArea", F_BIG_COUNT}, damage{"StartByte", F_SOH}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RemoteFault, ServerThatStopsReadingEndsTheSendAfterTheSendTimeOut) {
    // Large packets and a file far larger than what the sockets can hold;
    // the server acknowledges every packet in advance and reads nothing.
    constexpr int BUF = 32768;
    constexpr size_t FILE_SIZE = 16u << 20;
    net_local(BUF, 2);
    kstest::write_file(dir / "c/big.dat", std::string(FILE_SIZE, 'b'));
    start_ksfm({}, {"-SN1"});  // errors of the send module traced
    test_peer p(BUF, serv_port);
    ASSERT_TRUE(p.listening());
    script s = accepted();
    for (size_t i = 0; i < FILE_SIZE / (BUF - PKT_HDR_LEN) + 2; ++i) s.push_back({ANSWER, PKT_ACK});
    s.push_back({PAUSE, LIMIT_MS});
    p.run(s);
    EXPECT_EQ(fire("copy", "C:\\BIG.DAT", "\\\\NODE2\\D\\BIG.DAT"), 8);
    EXPECT_EQ(text("ksfm_msg").rfind(catalogue("NETWRITE") + ": ", 0), 0u) << text("ksfm_msg");
    EXPECT_NE(ksfm_output().find("send timeout"), std::string::npos) << ksfm_output();
    next_command_works();
}

TEST_F(RemoteFault, ServerThatVanishesMidTransferEndsTheReceive) {
    start_ksfm();
    {
        test_peer p(512, serv_port);
        ASSERT_TRUE(p.listening());
        script s = accepted();
        for (int i = 0; i < 3; ++i) add(s, {{DATA, 504, std::string(504, 'x')}, {RECV}});
        add(s, {{CLOSE, 0, "", F_NONE, CALLBACK_CONN}, {CLOSE, 0, "", F_NONE, ACCEPTED_CONN}});
        p.run(s);
        EXPECT_EQ(fire("copy", "\\\\NODE2\\D\\X.DAT", "D:\\X.DAT"), 8);
        EXPECT_EQ(text("ksfm_msg"), catalogue("NETREAD") + ": D\\X.DAT");
        EXPECT_TRUE(p.finish()) << p.error();
    }
    // The node is back: the next remote command goes through.
    test_peer p(512, serv_port);
    ASSERT_TRUE(p.listening());
    script s = accepted();
    add(s, {{DATA, 4, "data"}, {RECV}, {DATA, 0, ""}, {RECV}});
    add(s, {{ANSWER, PKT_ACK}, {RECV}, {ANSWER, PKT_ACK}, {WAIT_EOF}});
    p.run(s);
    EXPECT_EQ(fire("copy", "\\\\NODE2\\D\\X.DAT", "D:\\X.DAT"), 0) << text("ksfm_msg");
    EXPECT_EQ(kstest::read_file(dir / "d/X.DAT"), "data");
    EXPECT_TRUE(p.finish()) << p.error();
}

// The ready signal never follows BUSY: the client gives up after its
// two-minute wait for it.
TEST_F(RemoteFault, BusyThatNeverClearsEndsWithNoAck) {
    start_ksfm();
    test_peer p(512, serv_port);
    ASSERT_TRUE(p.listening());
    p.run({{ACCEPT}, {CALLBACK}, {ANSWER, PKT_BUSY}, {PAUSE, 3 * LIMIT_MS + 60000}});
    EXPECT_EQ(fire("copy", "\\\\NODE2\\D\\X.DAT", "D:\\X.DAT", 5 * LIMIT_MS + 60000), 8);
    EXPECT_EQ(text("ksfm_msg"), catalogue("NOACK") + ": ");
    next_command_works();
}

}  // namespace

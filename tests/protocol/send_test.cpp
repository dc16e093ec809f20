// Packets on the wire: the hang-up packet of the example, answers that are
// the whole send buffer with only the type changed, sequence numbers that
// wrap at 256 in both directions.
#include "KSFMLib/ksfmlib.h"
#include "KSFMLib/pkt_format.h"
#include "tests/protocol/proto_env.h"

#include <cstring>
#include <gtest/gtest.h>

using namespace peer;

namespace {

using pt::add;

}  // namespace

TEST(Sending, HangupAsThirdPacketAndAnswerIsTheSendBuffer) {
    pt::ProtoEnv env;
    ASSERT_TRUE(env.ok());
    test_peer p(env.bufsize(), env.serv_port());
    ASSERT_TRUE(p.listening());
    auto s = pt::login_steps();
    add(s, {{RECV}, {ANSWER, PKT_ACK}, {RECV}, {ANSWER, PKT_ACK}, {DATA, 1, "Y"}, {RECV},
            {RECV}, {ANSWER, PKT_ACK}, {WAIT_EOF}});
    p.run(s);

    ASSERT_EQ(rlogin("node2"), 0);
    std::memset(Send_buf + PKT_HDR_LEN, 0, static_cast<size_t>(BUFSIZE - PKT_HDR_LEN));
    EXPECT_EQ(sendpkt(0), PKT_OK);
    EXPECT_EQ(sendpkt(0), PKT_OK);
    EXPECT_EQ(recvpkt(), 1);
    client_logout(0);
    ASSERT_TRUE(p.finish()) << p.error();

    auto got = p.received();
    ASSERT_EQ(got.size(), 4u);
    for (const auto& g : got) EXPECT_EQ(g.bytes.size(), 512u);
    // The answer to the server's "Y" is the second data packet, type ACK.
    std::vector<uint8_t> want = got[1].bytes;
    want[PH_TYPE] = PKT_ACK;
    EXPECT_EQ(got[2].bytes, want);
    // Third data packet of the login: the hang-up of the example.
    const uint8_t hdr[PKT_HDR_LEN] = {0xAA, 0x03, 0x12, 0x01, 0x00, 0x48, 0xC0, 0x55};
    EXPECT_EQ(std::memcmp(got[3].bytes.data(), hdr, PKT_HDR_LEN), 0);
    EXPECT_EQ(got[3].bytes[PKT_HDR_LEN], 'H');
    for (size_t i = PKT_HDR_LEN + 1; i < got[3].bytes.size(); ++i) ASSERT_EQ(got[3].bytes[i], 0) << i;
    EXPECT_TRUE(pt::session_closed(Proto.write_sid));
    EXPECT_TRUE(pt::session_closed(Proto.read_sid));
}

TEST(Sending, SequenceNumbersWrapAt256BothWays) {
    constexpr int N = 257;
    pt::ProtoEnv env;
    ASSERT_TRUE(env.ok());
    test_peer p(env.bufsize(), env.serv_port());
    ASSERT_TRUE(p.listening());
    auto s = pt::login_steps();
    for (int i = 0; i < N; ++i) add(s, {{RECV}, {ANSWER, PKT_ACK}});
    for (int i = 0; i < N; ++i) add(s, {{DATA, 2, "ok"}, {RECV}});
    add(s, {{WAIT_EOF}});
    p.run(s);

    ASSERT_EQ(rlogin("NODE2"), 0);
    for (int i = 0; i < N; ++i) {
        Send_buf[PKT_HDR_LEN] = 'd';
        ASSERT_EQ(sendpkt(1), PKT_OK) << "packet " << i + 1;
    }
    for (int i = 0; i < N; ++i) ASSERT_EQ(recvpkt(), 2) << "packet " << i + 1;
    EXPECT_EQ(Proto.rseq, (N + 1) % 256);
    close_sessions();
    ASSERT_TRUE(p.finish()) << p.error();

    auto got = p.received();
    ASSERT_EQ(got.size(), 2u * N);
    for (int i = 0; i < N; ++i) {
        pkt_hdr h = pkt_hdr_decode(got[static_cast<size_t>(i)].bytes);
        ASSERT_EQ(h.ph_sseq, (i + 1) % 256) << "packet " << i + 1;
        ASSERT_EQ(h.ph_type, PKT_DATA);
    }
    // Every packet of the server was accepted: ACK each time, none NAK.
    for (size_t i = N; i < got.size(); ++i) ASSERT_EQ(got[i].bytes[PH_TYPE], PKT_ACK) << i;
}

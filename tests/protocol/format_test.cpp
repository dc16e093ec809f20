// The packet format: header image, the two sums, sealing and checking.
#include "KSFMLib/pkt_format.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

// A zeroed packet of bufsize bytes with only the two marker bytes set, which is the minimum
// pkt_check accepts once the packet is sealed.
std::vector<uint8_t> blank_packet(int bufsize) {
    std::vector<uint8_t> p(static_cast<size_t>(bufsize), 0);
    p[PH_SOH] = PKT_SOH;
    p[PH_SOT] = PKT_SOT;
    return p;
}

}  // namespace

TEST(PacketFormat, HangupAsThirdPacketByteForByte) {
    auto p = blank_packet(512);
    p[PKT_HDR_LEN] = CL_HANGUP;
    // Seals with a count of 1 and sequence 3, which fills the header fields and both sums, and is
    // then checked against the same sequence.
    pkt_seal(p, 1, 3);
    const uint8_t want[PKT_HDR_LEN] = {0xAA, 0x03, 0x12, 0x01, 0x00, 0x48, 0xC0, 0x55};
    for (int i = 0; i < PKT_HDR_LEN; ++i) EXPECT_EQ(p[i], want[i]) << "header byte " << i;
    EXPECT_EQ(pkt_check(p, 3), 0u);
}

TEST(PacketFormat, CountSpreadsOverTwoBytesLittleEndian) {
    auto p = blank_packet(512);
    // 300 is 0x012C: the low byte 0x2C goes in PH_COUNT and the high byte 0x01 in PH_RSEQ, and
    // decoding joins them back into 300.
    pkt_seal(p, 300, 1);
    EXPECT_EQ(p[PH_COUNT], 0x2C);
    EXPECT_EQ(p[PH_RSEQ], 0x01);
    EXPECT_EQ(pkt_hdr_count(pkt_hdr_decode(p)), 300);

    auto e = blank_packet(512);
    // With a count of 0 and an all-zero data area, both count bytes and the data sum are 0.
    pkt_seal(e, 0, 2);
    EXPECT_EQ(e[PH_COUNT], 0);
    EXPECT_EQ(e[PH_RSEQ], 0);
    EXPECT_EQ(e[PH_PCHK], 0);
}

TEST(PacketFormat, SumsCoverWhatTheyShould) {
    auto p = blank_packet(512);
    p[PKT_HDR_LEN] = 'x';
    pkt_seal(p, 1, 1);
    uint8_t pchk = p[PH_PCHK], hchk = p[PH_HCHK];
    // A byte beyond the count is still covered by the data sum.
    p[511] = 7;
    pkt_seal(p, 1, 1);
    // The data sum covers the whole data area, not just the first count bytes, so a 7 written at
    // the last byte raises it by exactly 7. The header sum stays the same.
    EXPECT_EQ(p[PH_PCHK], static_cast<uint8_t>(pchk + 7));
    EXPECT_EQ(p[PH_HCHK], hchk);
    // The header sum covers neither the data sum nor the start of text.
    p[PH_SOT] = 0;
    p[PH_PCHK] ^= 0xFF;
    // After these two changes, the sum of the bytes before PH_PCHK still equals the header sum,
    // which shows which bytes it covers.
    EXPECT_EQ(pkt_sum8(std::span<const uint8_t>(p).first(PH_PCHK)), hchk);
    // The sum wraps modulo 256.
    const uint8_t wrap[3] = {0xFF, 0xFF, 0x03};
    // 0xFF + 0xFF + 0x03 = 0x201, which keeps only the low byte, 0x01.
    EXPECT_EQ(pkt_sum8(wrap), 0x01);
}

TEST(PacketFormat, EncodeAndDecodeAreByteForByte) {
    pkt_hdr h{0xAA, 9, PKT_DATA, 0, 0, 0x12, 0x34, 0x55};
    // The count is set through the helper so that it lands in its two header bytes. Encoding and
    // decoding must then give back the same count and sequence.
    pkt_hdr_set_count(h, 0x1234);
    uint8_t raw[PKT_HDR_LEN] = {};
    pkt_hdr_encode(h, raw);
    const uint8_t want[PKT_HDR_LEN] = {0xAA, 9, 0x12, 0x34, 0x12, 0x12, 0x34, 0x55};
    for (int i = 0; i < PKT_HDR_LEN; ++i) EXPECT_EQ(raw[i], want[i]) << i;
    pkt_hdr back = pkt_hdr_decode(raw);
    EXPECT_EQ(pkt_hdr_count(back), 0x1234);
    EXPECT_EQ(back.ph_sseq, 9);
}

TEST(PacketFormat, EveryFaultIsFoundAndSeveralAtOnce) {
    struct fault_case {
        const char* name;
        size_t offset;
        uint8_t value;
        unsigned want;
    } cases[] = {
        {"soh", PH_SOH, 0xAB, PKT_BAD_SOH | PKT_BAD_HCHK},  // the header sum covers it
        {"sot", PH_SOT, 0x54, PKT_BAD_SOT},
        {"data sum", PH_PCHK, 0x00, PKT_BAD_PCHK},
        {"header sum", PH_HCHK, 0x00, PKT_BAD_HCHK},
        {"data byte", 100, 0x01, PKT_BAD_PCHK},
    };
    for (const auto& c : cases) {
        auto p = blank_packet(512);
        p[PKT_HDR_LEN] = 'Q';
        pkt_seal(p, 1, 5);
        // Each case starts from a packet that checks clean, so the result shows only the one
        // corrupted byte.
        ASSERT_EQ(pkt_check(p, 5), 0u);
        p[c.offset] = c.value;
        EXPECT_EQ(pkt_check(p, 5), c.want) << c.name;
    }
    auto p = blank_packet(512);
    pkt_seal(p, 1, 5);
    // A packet sealed with sequence 5 and checked against 6 fails only the sequence test.
    EXPECT_EQ(pkt_check(p, 6), unsigned{PKT_BAD_SEQ});
    p[PH_SOT] = 0;
    p[200] = 9;
    // Faults found together come back as one OR of their flags, not just the first one found.
    EXPECT_EQ(pkt_check(p, 6), unsigned{PKT_BAD_SEQ | PKT_BAD_SOT | PKT_BAD_PCHK});
}

TEST(PacketFormat, CountMustFitTheDataArea) {
    auto p = blank_packet(1024);
    // A 1024-byte packet leaves 1016 bytes of data area. A count of 1016 fills it exactly, and
    // 1017 is refused.
    pkt_seal(p, 1016, 1);
    EXPECT_EQ(pkt_check(p, 1), 0u);
    pkt_seal(p, 1017, 1);
    EXPECT_EQ(pkt_check(p, 1), unsigned{PKT_BAD_COUNT});
}

TEST(PacketFormat, StatusIsSignedLittleEndian) {
    auto p = blank_packet(512);
    p[PKT_HDR_LEN] = 0xF4;
    p[PKT_HDR_LEN + 1] = 0xFF;
    EXPECT_EQ(pkt_status_value(p), -12);
    p[PKT_HDR_LEN] = 0x2A;
    p[PKT_HDR_LEN + 1] = 0x00;
    EXPECT_EQ(pkt_status_value(p), 42);
}

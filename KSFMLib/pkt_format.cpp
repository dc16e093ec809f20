// The packet format's arithmetic: the 8-bit sum, the header's wire image,
// sealing a data packet before it goes out and checking one that came in.
// Shared by the client and the server.
#include "KSFMLib/pkt_format.h"

uint8_t pkt_sum8(std::span<const uint8_t> bytes) {
    // Byte lanes that each wrap modulo 256 as the sum itself does: the
    // compiler adds them a vector register at a time, which makes the sum
    // of a large packet many times cheaper than one running total.
    constexpr size_t LANES = 32;
    uint8_t lane[LANES] = {};
    const uint8_t* p = bytes.data();
    const size_t n = bytes.size();
    size_t i = 0;
    for (; i + LANES <= n; i += LANES)
        for (size_t k = 0; k < LANES; ++k) lane[k] = static_cast<uint8_t>(lane[k] + p[i + k]);
    unsigned sum = 0;
    for (uint8_t v : lane) sum += v;
    for (; i < n; ++i) sum += p[i];
    return static_cast<uint8_t>(sum & 0xFF);
}

pkt_hdr pkt_hdr_decode(std::span<const uint8_t> pkt) {
    pkt_hdr h{};
    if (pkt.size() < PKT_HDR_LEN) return h;
    h.ph_soh = pkt[PH_SOH];
    h.ph_sseq = pkt[PH_SSEQ];
    h.ph_type = pkt[PH_TYPE];
    h.ph_count = pkt[PH_COUNT];
    h.ph_rseq = pkt[PH_RSEQ];
    h.ph_pchk = pkt[PH_PCHK];
    h.ph_hchk = pkt[PH_HCHK];
    h.ph_sot = pkt[PH_SOT];
    return h;
}

void pkt_hdr_encode(const pkt_hdr& h, std::span<uint8_t> pkt) {
    if (pkt.size() < PKT_HDR_LEN) return;
    pkt[PH_SOH] = h.ph_soh;
    pkt[PH_SSEQ] = h.ph_sseq;
    pkt[PH_TYPE] = h.ph_type;
    pkt[PH_COUNT] = h.ph_count;
    pkt[PH_RSEQ] = h.ph_rseq;
    pkt[PH_PCHK] = h.ph_pchk;
    pkt[PH_HCHK] = h.ph_hchk;
    pkt[PH_SOT] = h.ph_sot;
}

void pkt_seal(std::span<uint8_t> pkt, int count, uint8_t seq) {
    if (pkt.size() < PKT_HDR_LEN) return;
    pkt_hdr h = pkt_hdr_decode(pkt);
    pkt_hdr_set_count(h, count);
    h.ph_sseq = seq;
    h.ph_pchk = pkt_sum8(pkt.subspan(PKT_HDR_LEN));
    h.ph_type = PKT_DATA;
    pkt_hdr_encode(h, pkt);
    // The header sum covers the type just written, not the sums nor SOT.
    pkt[PH_HCHK] = pkt_sum8(pkt.first(PH_PCHK));
}

unsigned pkt_check(std::span<const uint8_t> pkt, uint8_t expected_seq) {
    if (pkt.size() < PKT_HDR_LEN) return PKT_BAD_SOH | PKT_BAD_SOT;
    pkt_hdr h = pkt_hdr_decode(pkt);
    unsigned bad = 0;
    if (h.ph_soh != PKT_SOH) bad |= PKT_BAD_SOH;
    if (h.ph_sot != PKT_SOT) bad |= PKT_BAD_SOT;
    if (h.ph_sseq != expected_seq) bad |= PKT_BAD_SEQ;
    if (h.ph_pchk != pkt_sum8(pkt.subspan(PKT_HDR_LEN))) bad |= PKT_BAD_PCHK;
    if (h.ph_hchk != pkt_sum8(pkt.first(PH_PCHK))) bad |= PKT_BAD_HCHK;
    // A count beyond the data area would make a receiver read past it.
    if (pkt_hdr_count(h) > static_cast<int>(pkt.size()) - PKT_HDR_LEN) bad |= PKT_BAD_COUNT;
    return bad;
}

int pkt_status_value(std::span<const uint8_t> pkt) {
    if (pkt.size() < PKT_HDR_LEN + 2) return 0;
    unsigned v = pkt[PKT_HDR_LEN] | (static_cast<unsigned>(pkt[PKT_HDR_LEN + 1]) << 8);
    return static_cast<int16_t>(static_cast<uint16_t>(v));
}

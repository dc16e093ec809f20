// The sending side of the packet layer: the protocol's process-wide state,
// pkt_reset at each login, sendpkt (one data packet, then its
// acknowledgement) and sendack (check a received packet, answer ACK/NAK).
#include "KSFMLib/ksfmlib.h"

#include "KSFMLib/pkt_format.h"
#include "NSIWin/nsi.h"
#include "support/support.h"
#include "task/task.h"

#include <cstring>
#include <span>

proto_state Proto = {0, 1, -1, -1, READY_WAIT_MS};

void proto_reset() { Proto = proto_state{0, 1, -1, -1, READY_WAIT_MS}; }

int net_report(const char* key, const char* argument) { return fm_error(msg_text(key), argument); }

namespace {

std::span<uint8_t> send_packet() { return {Send_buf, static_cast<size_t>(BUFSIZE)}; }
std::span<const uint8_t> recv_packet() { return {Recv_buf, static_cast<size_t>(BUFSIZE)}; }

void start_packet(uint8_t* buf) {
    std::memset(buf, 0, static_cast<size_t>(BUFSIZE));
    buf[PH_SOH] = PKT_SOH;
    buf[PH_SOT] = PKT_SOT;
}

}  // namespace

void pkt_reset() {
    if (!Send_buf || !Recv_buf) return;
    start_packet(Send_buf);
    start_packet(Recv_buf);
    Proto.rseq = 1;
    // A count left by a conversation that broke off would make the first
    // packet of this one wait for an acknowledgement that never comes.
    Proto.Acks_needed = 0;
}

int sendpkt(int count) {
    if (!Send_buf) return PKT_FAIL;
    if (count < 0 || count > BUFSIZE - PKT_HDR_LEN) {
        TRACE(1, "SENDPKT: count %d does not fit the packet, returning -1\n", count);
        return PKT_FAIL;
    }
    auto pkt = send_packet();
    pkt_seal(pkt, count, static_cast<uint8_t>(pkt[PH_SSEQ] + 1));
    int n = netwrite(Proto.write_sid, reinterpret_cast<const char*>(Send_buf), BUFSIZE);
    if (n != BUFSIZE) {
        TRACE(1, "SENDPKT: netwrite wrote %d of %d bytes, returning -1\n", n, BUFSIZE);
        return PKT_FAIL;
    }
    if (recvack(0) == PKT_FAIL) {
        TRACE(1, "SENDPKT: recvack failed, returning -1\n");
        return PKT_FAIL;
    }
    return PKT_OK;
}

int sendack() {
    if (!Send_buf || !Recv_buf) return PKT_FAIL;
    auto in = recv_packet();
    pkt_hdr h = pkt_hdr_decode(in);
    unsigned bad = pkt_check(in, Proto.rseq);
    if (bad & PKT_BAD_SOH) TRACE(1, "sendack: bad start of header %x\n", h.ph_soh);
    if (bad & PKT_BAD_SOT) TRACE(1, "sendack: bad start of text %x\n", h.ph_sot);
    if (bad & PKT_BAD_SEQ) TRACE(1, "sendack: sequence %u, expected %u\n", h.ph_sseq, Proto.rseq);
    if (bad & PKT_BAD_PCHK) TRACE(1, "sendack: bad data checksum %x\n", h.ph_pchk);
    if (bad & PKT_BAD_HCHK) TRACE(1, "sendack: bad header checksum %x\n", h.ph_hchk);
    if (bad & PKT_BAD_COUNT) TRACE(1, "sendack: count %d beyond the data area\n", pkt_hdr_count(h));

    // The answer is the whole send buffer as it stands, only its type changed.
    uint8_t answer = bad ? PKT_NAK : PKT_ACK;
    Send_buf[PH_TYPE] = answer;
    TRACE(10, "send ACK/NAK %x\n", answer);
    if (netwrite(Proto.write_sid, reinterpret_cast<const char*>(Send_buf), BUFSIZE) <= 0) return PKT_FAIL;
    return answer == PKT_ACK ? PKT_ANSWERED_ACK : PKT_ANSWERED_NAK;
}

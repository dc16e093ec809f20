// The packet layer of the client: the protocol's process-wide state,
// pkt_reset at each login, sendpkt (one data packet, then its
// acknowledgement) and sendack (check a received packet, answer ACK/NAK);
// then the waits: recvack and waitfor_acks collect acknowledgements,
// recvpkt receives, checks and answers the server's next data packet,
// wait_for_ok waits for the ready signal before a command, recv_status
// reads a status packet.
#include "KSFMLib/ksfmlib.h"

#include "KSFMLib/pkt_format.h"
#include "NSIWin/nsi.h"
#include "platform/kernel/kernel.h"
#include "task/task.h"

#include <cstring>
#include <span>

// The start state that proto_reset restores: no acknowledgements owed, data sequence 1 expected
// first, no sessions (-1), and each ready wait READY_WAIT_MS long.
proto_state Proto = {0, 1, -1, -1, READY_WAIT_MS};

void proto_reset() { Proto = proto_state{0, 1, -1, -1, READY_WAIT_MS}; }

namespace {

// Both views span the whole BUFSIZE buffer because every packet goes out, is sealed and is checked
// at full length whatever its count; they assume init_net has allocated the buffers.
std::span<uint8_t> send_packet() { return {Send_buf, static_cast<size_t>(BUFSIZE)}; }
std::span<const uint8_t> recv_packet() { return {Recv_buf, static_cast<size_t>(BUFSIZE)}; }

// Zeroing the whole buffer also zeroes data bytes beyond any count, and those bytes enter the data
// sum; pkt_seal keeps the two start bytes set here.
void start_packet(uint8_t* buf) {
    std::memset(buf, 0, static_cast<size_t>(BUFSIZE));
    buf[PH_SOH] = PKT_SOH;
    buf[PH_SOT] = PKT_SOT;
}

uint32_t clock_ms() {
    uint32_t ms = 0;
    (void)kernel_get_time(&ms, 0);
    return ms;
}

// The clock wraps after 49 days: compare by difference.
bool reached(uint32_t now, uint32_t deadline) { return static_cast<int32_t>(now - deadline) >= 0; }

bool of_login(int sid) { return sid >= 0 && (sid == Proto.write_sid || sid == Proto.read_sid); }
bool broken(int msg) { return msg == MBM_HANGUP || msg == MBM_ERROR; }
uint8_t recv_type() { return Recv_buf[PH_TYPE]; }

}  // namespace

// Does nothing before both buffers exist. Zeroing Send_buf also sets its sequence byte to 0, so
// the first sendpkt after a login seals sequence 1.
void pkt_reset() {
    if (!Send_buf || !Recv_buf) return;
    start_packet(Send_buf);
    start_packet(Recv_buf);
    Proto.rseq = 1;
    // A count left by a conversation that broke off would make the first
    // packet of this one wait for an acknowledgement that never comes.
    Proto.Acks_needed = 0;
}

// The sequence is the last one sent, read back from the buffer, plus one, wrapping at 256. With
// BUFSIZE 512 the count may be 0 to 504. The full buffer always goes out, and a short write fails
// before any wait. On success this blocks in recvack(0) until that packet is acknowledged.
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

// Leaves the received packet unchanged and reports every fault bit pkt_check finds. Returns
// PKT_ANSWERED_ACK (1) or PKT_ANSWERED_NAK (0), and PKT_FAIL when netwrite returns 0 or less.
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

// With more 0 a new packet is owed an acknowledgement; any other value only waits for those
// already owed. Each wait lasts up to Recv_timeout seconds, and the deadline is checked between
// waits: with the defaults (15 s, 5 s), silence ends the loop after three waits.
int recvack(int more) {
    int result = PKT_ACKED;
    if (more == 0) ++Proto.Acks_needed;
    uint32_t now = clock_ms();
    const uint32_t deadline = now + static_cast<uint32_t>(Ack_timeout) * 1000u;
    while (Proto.Acks_needed != 0 && result != PKT_FAIL) {
        if (reached(now, deadline)) {
            TRACE(5, "recv ACK timed out\n");
            Proto.Acks_needed = 0;
            result = PKT_FAIL;
            break;
        }
        Netmsg m;
        if (!net_wait(m, Recv_timeout * 1000)) {
            // nothing this turn
        } else if (m.msg == MBM_RECV) {
            uint8_t type = recv_type();
            if (type == PKT_ACK) {
                if (Proto.Acks_needed > 0) --Proto.Acks_needed;
                result = PKT_ACKED;
            } else if (type == PKT_NAK) {
                TRACE(1, "NAK received!\n");
                Proto.Acks_needed = 0;
                result = PKT_FAIL;
            } else if (type == PKT_DATA && Recv_buf[PKT_HDR_LEN] == CL_HANGUP) {
                if (m.sid == Proto.read_sid) result = PKT_FAIL;
            } else {
                TRACE(1, "Got some other type of MBM_RECV, don't want it\n");
                result = PKT_FAIL;
            }
        } else if (broken(m.msg)) {
            // A hang-up or error on a session outside this login is skipped.
            if (of_login(m.sid)) {
                Proto.Acks_needed = 0;
                result = PKT_FAIL;
            }
        } else {
            TRACE(1, "*** unexpected msg type but not CONNECT, HANGUP, or ERROR. msg type = %d\n", m.msg);
            result = PKT_FAIL;
        }
        now = clock_ms();
    }
    TRACE(5, "RECVACK: returning %d\n", result);
    return result;
}

// The break is needed because some recvack failures, such as an unwanted packet type, leave
// Acks_needed above zero, and the loop would otherwise wait again.
void waitfor_acks() {
    while (Proto.Acks_needed > 0) {
        TRACE(10, "waitfor_acks: Acks_needed = %d\n", Proto.Acks_needed);
        if (recvack(1) == PKT_FAIL) break;
    }
}

// Acknowledgements owed are settled first, so a late ACK is not taken for data. Only silent waits
// count: with the defaults, 5 waits of 5 s. Packets from other sessions are skipped without
// counting.
int recvpkt() {
    waitfor_acks();
    int empty = 0;
    for (;;) {
        Netmsg m;
        if (!net_wait(m, Recv_timeout * 1000)) {
            if (++empty >= RECV_EMPTY_WAITS) {
                TRACE(5, "Retried too many times, giving up.\n");
                return PKT_FAIL;
            }
            continue;
        }
        if (m.msg == MBM_RECV) {
            if (m.sid != Proto.read_sid) {
                TRACE(1, "Got an unexpected message from another client, ignoring.\n");
                continue;
            }
            int answered = sendack();
            if (answered == PKT_ANSWERED_ACK) {
                // rseq advances only after an ACK, so a packet answered with NAK is expected again
                // under the same sequence.
                ++Proto.rseq;  // uint8_t: wraps at 256
                return pkt_hdr_count(pkt_hdr_decode(std::span<const uint8_t>(Recv_buf, PKT_HDR_LEN)));
            }
            if (answered == PKT_FAIL) TRACE(10, "sendack returned error.\n");
            return PKT_FAIL;
        }
        if (broken(m.msg)) {
            if (of_login(m.sid)) {
                Proto.Acks_needed = 0;
                return PKT_FAIL;
            }
            continue;
        }
        // Any other event on the read session ends the receive; events on other sessions are
        // skipped.
        if (m.sid == Proto.read_sid) return PKT_FAIL;
    }
}

// Makes at most two waits of ready_wait_ms: after a BUSY comes one more wait for the ACK. An event
// other than a received packet fails without a report.
int wait_for_ok() {
    TRACE(10, "waiting for OK from server\n");
    Netmsg m;
    if (!net_wait(m, Proto.ready_wait_ms)) {
        TRACE(5, "Got no msg from server\n");
        net_report("NOMSG", "");
        return PKT_FAIL;
    }
    if (m.msg != MBM_RECV) return PKT_FAIL;
    if (recv_type() == PKT_ACK) return PKT_OK;
    if (recv_type() != PKT_BUSY) {
        TRACE(2, "Got unexpected packet type %d\n", recv_type());
        return PKT_FAIL;
    }
    TRACE(5, "BUSY received!  Wait for ACK.\n");
    net_report("BUSYMSG", "");
    if (!net_wait(m, Proto.ready_wait_ms)) {
        TRACE(5, "Never got ACK from server\n");
        net_report("NOACK", "");
        return PKT_FAIL;
    }
    if (m.msg != MBM_RECV) return PKT_FAIL;
    if (recv_type() == PKT_ACK) return PKT_OK;
    TRACE(2, "Got unexpected packet type %d\n", recv_type());
    return PKT_FAIL;
}

// A failure or a packet with count 0 gives REMOTE_NETFAIL; otherwise data bytes 0-1 as a signed
// value, so bytes FF FF give -1.
int recv_status() {
    if (recvpkt() <= 0) return REMOTE_NETFAIL;
    return pkt_status_value(std::span<const uint8_t>(Recv_buf, static_cast<size_t>(BUFSIZE)));
}

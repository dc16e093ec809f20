// The waiting side of the packet layer: recvack and waitfor_acks collect
// the acknowledgements of the client's data packets, recvpkt receives,
// checks and answers the server's next data packet, wait_for_ok waits for
// the ready signal before a command, recv_status reads a status packet.
#include "KSFMLib/ksfmlib.h"

#include "KSFMLib/pkt_format.h"
#include "NSIWin/nsi.h"
#include "platform/kernel/kernel.h"
#include "task/task.h"

#include <span>

namespace {

// The time-out loops below read the clock in milliseconds through this. ms starts at 0, so the
// result is 0 if the call leaves it untouched. The call's own result is not checked.
uint32_t clock_ms() {
    uint32_t ms = 0;
    (void)kernel_get_time(&ms, 0);
    return ms;
}

// The clock wraps after 49 days: compare by difference.
bool reached(uint32_t now, uint32_t deadline) { return static_cast<int32_t>(now - deadline) >= 0; }

// One wait on the mailbox for a whole packet into the receive buffer;
// false when nothing came within timeout_ms.
bool wait_event(Netmsg& m, int timeout_ms) {
    // msg starts as MBM_NOMESS, so the result is true only when netreceive returns 0 and has
    // stored some other event code.
    m = Netmsg{};
    m.msg = MBM_NOMESS;
    // Without a receive buffer nothing is waited for, and the caller sees an empty wait.
    if (!Recv_buf) return false;
    m.buffer = reinterpret_cast<char*>(Recv_buf);
    // Each wait asks for one whole packet of BUFSIZE bytes.
    m.length = BUFSIZE;
    m.timeout = timeout_ms;
    return netreceive(Mbox_id, &m) == 0 && m.msg != MBM_NOMESS;
}

// Only events of this login's two sessions count. The sid >= 0 test keeps an unset session (-1)
// from matching a sid of -1.
bool of_login(int sid) { return sid >= 0 && (sid == Proto.write_sid || sid == Proto.read_sid); }
bool broken(int msg) { return msg == MBM_HANGUP || msg == MBM_ERROR; }
// This is the type byte of the last packet stored in Recv_buf. It is meaningful only after a wait
// that ended with MBM_RECV.
uint8_t recv_type() { return Recv_buf[PH_TYPE]; }

}  // namespace

// With more == 0 it first counts one more acknowledgement, for the packet just sent. With any
// other value it only waits for those already counted, as waitfor_acks does. The result is
// PKT_ACKED or PKT_FAIL.
int recvack(int more) {
    int result = PKT_ACKED;
    if (more == 0) ++Proto.Acks_needed;
    uint32_t now = clock_ms();
    // Unsigned arithmetic. For example, Ack_timeout 30 puts the deadline 30000 ms after now, and
    // reached copes with the clock wrapping.
    const uint32_t deadline = now + static_cast<uint32_t>(Ack_timeout) * 1000u;
    while (Proto.Acks_needed != 0 && result != PKT_FAIL) {
        // The check comes before each wait, so with Ack_timeout 0 reached(now, now) is true and
        // the call fails without waiting. A wait of Recv_timeout can carry it past the deadline by
        // up to one wait.
        if (reached(now, deadline)) {
            TRACE(5, "recv ACK timed out\n");
            // Clearing the count keeps waitfor_acks and later calls from waiting again for the
            // lost acknowledgement.
            Proto.Acks_needed = 0;
            result = PKT_FAIL;
            break;
        }
        Netmsg m;
        if (!wait_event(m, Recv_timeout * 1000)) {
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
            if (of_login(m.sid)) {
                Proto.Acks_needed = 0;
                result = PKT_FAIL;
            }
        } else {
            // Any other event code, MBM_CONNECT included, fails here without clearing Acks_needed.
            TRACE(1, "*** unexpected msg type but not CONNECT, HANGUP, or ERROR. msg type = %d\n", m.msg);
            result = PKT_FAIL;
        }
        // Refreshing now after each wait lets the deadline check count the time spent waiting.
        now = clock_ms();
    }
    TRACE(5, "RECVACK: returning %d\n", result);
    return result;
}

void waitfor_acks() {
    while (Proto.Acks_needed > 0) {
        TRACE(10, "waitfor_acks: Acks_needed = %d\n", Proto.Acks_needed);
        // The break is needed because some failures in recvack leave Acks_needed above zero, and
        // the loop would otherwise never end.
        if (recvack(1) == PKT_FAIL) break;
    }
}

int recvpkt() {
    // Acknowledgements still due for packets sent earlier are taken up first, so they are not read
    // here as the server's data packet.
    waitfor_acks();
    int empty = 0;
    for (;;) {
        Netmsg m;
        if (!wait_event(m, Recv_timeout * 1000)) {
            // empty is never reset, so the limit counts every empty wait of this call, not only
            // consecutive ones.
            if (++empty >= RECV_EMPTY_WAITS) {
                TRACE(5, "Retried too many times, giving up.\n");
                return PKT_FAIL;
            }
            continue;
        }
        if (m.msg == MBM_RECV) {
            if (m.sid != Proto.read_sid) {
                TRACE(1, "Got an unexpected message from another client, ignoring.\n");
                // Packets from other sessions neither count as empty waits nor end the loop.
                continue;
            }
            // sendack checks the packet against Proto.rseq and answers it. After a NAK, rseq stays
            // put, so the resent packet is checked against the same sequence.
            int answered = sendack();
            if (answered == PKT_ANSWERED_ACK) {
                ++Proto.rseq;  // uint8_t: wraps at 256
                // The result is the data count from the header. A count of 0 is returned as 0,
                // which recv_status treats as a failure.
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
        // Any other event on the read session fails; on other sessions it is ignored.
        if (m.sid == Proto.read_sid) return PKT_FAIL;
    }
}

int wait_for_ok() {
    TRACE(10, "waiting for OK from server\n");
    Netmsg m;
    // There are at most two waits of ready_wait_ms. ACK ends with PKT_OK, one BUSY earns a second
    // wait, and a second BUSY fails.
    if (!wait_event(m, Proto.ready_wait_ms)) {
        TRACE(5, "Got no msg from server\n");
        net_report("NOMSG", "");
        return PKT_FAIL;
    }
    // Non-packet events fail without a report.
    if (m.msg != MBM_RECV) return PKT_FAIL;
    if (recv_type() == PKT_ACK) return PKT_OK;
    if (recv_type() != PKT_BUSY) {
        TRACE(2, "Got unexpected packet type %d\n", recv_type());
        return PKT_FAIL;
    }
    TRACE(5, "BUSY received!  Wait for ACK.\n");
    net_report("BUSYMSG", "");
    if (!wait_event(m, Proto.ready_wait_ms)) {
        TRACE(5, "Never got ACK from server\n");
        net_report("NOACK", "");
        return PKT_FAIL;
    }
    if (m.msg != MBM_RECV) return PKT_FAIL;
    if (recv_type() == PKT_ACK) return PKT_OK;
    TRACE(2, "Got unexpected packet type %d\n", recv_type());
    return PKT_FAIL;
}

int recv_status() {
    // Both PKT_FAIL and a packet with no data become REMOTE_NETFAIL.
    if (recvpkt() <= 0) return REMOTE_NETFAIL;
    return pkt_status_value(std::span<const uint8_t>(Recv_buf, static_cast<size_t>(BUFSIZE)));
}

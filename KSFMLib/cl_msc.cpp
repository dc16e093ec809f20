// The client's side of a conversation after the login: sendcmd (the
// command packet and the server's reply), client_logout (hang-up packet,
// then both sessions closed), close_sessions (closed without a hang-up)
// and drain_mailbox (drop events already waiting); with the one wait on
// the mailbox and the report that the whole protocol uses.
#include "KSFMLib/ksfmlib.h"

#include "KSFMLib/pkt_format.h"
#include "NSIWin/nsi.h"
#include "platform/base/base.h"
#include "support/support.h"
#include "task/task.h"

namespace {

// The letter and the NUL take two bytes of the data area.
constexpr int CMD_OVERHEAD = PKT_HDR_LEN + 2;
// A session stays armed after a failure and reports it again at every
// wake, so draining is bounded.
constexpr int DRAIN_MAX = 4096;

uint8_t* data_area() { return Send_buf + PKT_HDR_LEN; }

void close_if_open(int sid) {
    if (sid < 0) return;
    waitfor_acks();
    netclose(sid);
}

}  // namespace

int net_report(const char* key, const char* argument) { return fm_error(msg_text(key), argument); }

bool net_wait(Netmsg& m, int timeout_ms) {
    m = Netmsg{};
    m.sid = -1;
    m.msg = MBM_NOMESS;
    if (!Recv_buf) return false;  // the network is down
    m.buffer = reinterpret_cast<char*>(Recv_buf);
    m.length = BUFSIZE;
    m.timeout = timeout_ms;
    return netreceive(Mbox_id, &m) == 0 && m.msg != MBM_NOMESS;
}

int sendcmd(char letter, std::string_view argument) {
    if (!Send_buf) return REMOTE_NETFAIL;
    // Refused before anything goes out: the argument would not fit the
    // data area together with the letter and its NUL.
    if (argument.size() > static_cast<size_t>(BUFSIZE - CMD_OVERHEAD)) {
        TRACE(1, "sendcmd: argument of %zu characters is longer than %d\n", argument.size(),
              BUFSIZE - CMD_OVERHEAD);
        return REMOTE_REFUSED;
    }
    if (wait_for_ok() != PKT_OK) return REMOTE_NETFAIL;

    uint8_t* data = data_area();
    data[0] = static_cast<uint8_t>(letter);
    ks_strlcpy(reinterpret_cast<char*>(data + 1), argument, static_cast<size_t>(BUFSIZE - PKT_HDR_LEN - 1));
    if (sendpkt(1 + static_cast<int>(argument.size())) != PKT_OK) return REMOTE_NETFAIL;
    if (recvpkt() <= 0) return REMOTE_NETFAIL;
    return Recv_buf[PKT_HDR_LEN] == REPLY_YES ? 0 : REMOTE_REFUSED;
}

void client_logout(int wait) {
    if (wait == 1 && Proto.read_sid >= 0) {
        TRACE(10, "Waiting for ACK from server before sending hangup cmd ...\n");
        (void)wait_for_ok();  // a missing ready signal has been reported
    } else {
        TRACE(10, "Don't need to wait for ACK from server before sending hangup cmd.\n");
    }
    if (Proto.write_sid >= 0 && Send_buf) {
        data_area()[0] = static_cast<uint8_t>(CL_HANGUP);
        (void)sendpkt(1);  // the conversation ends either way
        close_if_open(Proto.write_sid);
    }
    close_if_open(Proto.read_sid);
}

void close_sessions() {
    close_if_open(Proto.write_sid);
    close_if_open(Proto.read_sid);
}

void drain_mailbox() {
    Netmsg m;
    for (int n = 0; n < DRAIN_MAX && net_wait(m, 0); ++n) TRACE(10, "draining mailbox\n");
}

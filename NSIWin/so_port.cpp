// The port message that opens every connection: the calling side sends
// its mailbox port in two bytes, least significant first; the listening
// side reads it before it reports the connection.
#include "NSIWin/nsi.h"

#include "task/task.h"

namespace {

constexpr int PORT_MSG_TRIES = 100;   // about ten seconds in all
constexpr int PORT_MSG_PAUSE_MS = 100;

}  // namespace

int send_port_message(int mbid, nsi_sock* sock) {
    unsigned char msg[PORT_MSG_LEN];
    port_msg_encode(sys_ntohs(static_cast<uint16_t>(Nsi.mboxes[mbid].Nsi_port)), msg);
    return nsi_send(sock->loc_socket, msg, PORT_MSG_LEN, 0);
}

int recv_port_msg(int mbid, nsi_sock* sock) {
    (void)mbid;
    unsigned char msg[PORT_MSG_LEN];
    int got = 0;
    for (int tries = 0;;) {
        // Both bytes, even when they come in two pieces: one byte taken as
        // the whole port would shift every later packet.
        int rc = nsi_recv(sock->loc_socket, msg + got, PORT_MSG_LEN - got, 0);
        if (rc > 0) {
            got += rc;
            if (got < PORT_MSG_LEN) continue;
            sock->rmt_port = port_msg_decode(msg);
            NTRACE('C', 3, "recv_port_msg(): Got port number msg! port = %u\n",
                   static_cast<unsigned>(sock->rmt_port));
            return NSI_OK;
        }
        bool blocked = rc < 0 && Nsi_errno == SOCK_EWOULDBLOCK;
        if (blocked)
            NTRACE('C', 5, "recv_port_msg(): recv is blocking from %s, sock #%d errno is %d\n", sock->rmt_node,
                   sock->loc_socket, Nsi_errno);
        else
            NTRACE('C', 1, "ERROR in recv_port_msg(): so_recv failed from %s, sock #%d errno is %d\n",
                   sock->rmt_node, sock->loc_socket, Nsi_errno);
        if (++tries > PORT_MSG_TRIES) {
            NTRACE('C', 1, "ERROR: recv_port_msg: so_recv failed (after %d retries) from %s, sock #%d errno is %d\n",
                   tries, sock->rmt_node, sock->loc_socket, Nsi_errno);
            return NSI_FAIL;
        }
        if (!blocked) return NSI_FAIL;  // a closed or failed connection ends it
        sys_sleep_ms(PORT_MSG_PAUSE_MS);
    }
}

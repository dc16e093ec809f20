// The common work of opening a session (so_open): the socket record
// (init_socket), the mailbox port socket with its bind loop, the listening
// socket, the call socket (open_sock); and the port message that opens
// every connection: the calling side sends its mailbox port in two bytes,
// least significant first, and the listening side reads it before it
// reports the connection (send_port_message, recv_port_msg).
#include "NSIWin/nsi.h"

#include "platform/base/base.h"
#include "task/task.h"

#include <new>

namespace {

constexpr int BIND_ATTEMPTS_RETRY = 10;
constexpr int LISTEN_BACKLOG = 5;

// Binds the mailbox port, moving down to free ports when retry is allowed.
int bind_mailbox_port(nsi_mbox& mb) {
    ks_sockaddr addr{SOCK_AF_INET, static_cast<uint16_t>(mb.Nsi_port), 0};
    mb.bind_socket = open_sock();
    if (mb.bind_socket < 0) {
        NTRACE('C', 1, "ERROR: open_sock() on listening socket failed\n");
        return NSI_FAIL;
    }
    bool retry = mb.bind_retry == 1;
    int allowed = retry ? BIND_ATTEMPTS_RETRY : 1;
    for (int attempts = 0; attempts < allowed;) {
        NTRACE('C', 3, "so_open(): binding to socket #%d\n", mb.bind_socket);
        if (nsi_bind(mb.bind_socket, addr) == 0) {
            reset_global_port(mb.mbid, &addr);
            return NSI_OK;
        }
        if (retry)
            NTRACE('C', 1, "ERROR in so_open(): bind() failed with errno %d on socket #%d, RETRYING ...\n",
                   Nsi_errno, mb.bind_socket);
        else
            NTRACE('C', 1, "ERROR in so_open(): bind() failed with errno %d on socket #%d, NOT retrying\n",
                   Nsi_errno, mb.bind_socket);
        ++attempts;
        if (retry && attempts < allowed && !get_next_port(&addr)) break;
    }
    if (retry)
        NTRACE('C', 1, "ERROR in so_open(): bind() failed after %d retries with errno %d on listen socket #%d\n",
               BIND_ATTEMPTS_RETRY, Nsi_errno, mb.bind_socket);
    else
        NTRACE('C', 1, "ERROR in so_open(): bind() failed on listen socket and NO RETRIES are allowed: errno %d socket #%d\n",
               Nsi_errno, mb.bind_socket);
    sock_close(mb.bind_socket);
    mb.bind_socket = -1;
    return NSI_PORTBUSY;
}

constexpr int PORT_MSG_TRIES = 100;   // about ten seconds in all
constexpr int PORT_MSG_PAUSE_MS = 100;

}  // namespace

int open_sock() {
    int s = nsi_socket();
    if (s < 0) {
        NTRACE('C', 1, "ERROR in open_sock(): socket() failed with errno = %d\n", Nsi_errno);
        return NSI_FAIL;
    }
    if (nsi_set_keepalive(s, 1) != 0)
        NTRACE('C', 2, "WARNING in so_open(): setsockopt() (SO_KEEPALIVE) failed on socket #%d... CONTINUING anyway.\n", s);
    // Each packet waits for its answer on the other connection: a send held
    // back for the acknowledgement of the last one would stall every packet.
    if (nsi_set_nodelay(s, 1) != 0)
        NTRACE('C', 2, "WARNING in so_open(): setsockopt() (TCP_NODELAY) failed on socket #%d... CONTINUING anyway.\n", s);
    uint32_t on = 1;
    if (sock_ioctl(s, SOCK_FIONBIO, &on) != 0) NTRACE('C', 1, "ERROR in open_sock(): ioctl() failed\n");
    return s;
}

int init_socket(nsi_sess* sess, const char* name) {
    nsi_sock* sock = new (std::nothrow) nsi_sock{};
    if (!sock) {
        NTRACE('C', 1, "ERROR in init_socket(): malloc failed\n");
        return NSI_FAIL;
    }
    sess->sock = sock;
    const nsi_mbox& mb = Nsi.mboxes[sess->mbid];
    ks_copy(sock->loc_node, mb.name);
    ks_copy(sock->rmt_node, name ? name : "");
    sock->loc_addr = ks_sockaddr{SOCK_AF_INET, 0, 0};
    sock->rmt_addr = ks_sockaddr{SOCK_AF_INET, 0, 0};
    sock->loc_socket = -1;
    if (set_up_addr(name, sock) != 0) return NSI_FAIL;  // netopen releases it
    fill_in_loc_sockaddr(sess->mbid, sock);
    return NSI_OK;
}

int so_open(nsi_sess* sess, const char* name, bool calling, bool need_listen) {
    if (!sess->sock && init_socket(sess, name) != 0) return NSI_FAIL;
    nsi_mbox& mb = Nsi.mboxes[sess->mbid];

    if (!calling && mb.Lstn_socket >= 0) {
        if (sset_has(mb.readflds, mb.Lstn_socket))
            NTRACE('C', 5, "so_open(): Don't add listen socket to readflds, already there\n");
        else
            sset_add(mb.readflds, mb.Lstn_socket);
    }

    if (mb.bind_socket < 0 && mb.Lstn_socket < 0 && (!calling || need_listen)) {
        int rc = bind_mailbox_port(mb);
        if (rc != NSI_OK) return rc;
    }

    if (!calling) {
        if (mb.Lstn_socket < 0) {
            int s = mb.bind_socket;
            mb.bind_socket = -1;
            NTRACE('C', 3, "so_open(): listening on socket #%d\n", s);
            if (nsi_listen(s, LISTEN_BACKLOG) != 0) {
                NTRACE('C', 1, "ERROR: in so_open() listen failed with errno = %d\n", Nsi_errno);
                sock_close(s);
                return NSI_FAIL;
            }
            mb.Lstn_socket = s;
            sset_add(mb.readflds, s);
        }
        return NSI_OK;
    }

    sess->sock->loc_socket = open_sock();
    if (sess->sock->loc_socket < 0) {
        NTRACE('C', 1, "ERROR: open_sock() failed on node %s\n", sess->sock->rmt_node);
        return NSI_FAIL;
    }
    return NSI_OK;
}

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
        // The pause between tries ends early when the message arrives: a
        // caller nearly always sends it just after its connect completed,
        // and a blind pause would add a tenth of a second to every call.
        if (nsi_wait_readable(sock->loc_socket, PORT_MSG_PAUSE_MS) < 0) sys_sleep_ms(PORT_MSG_PAUSE_MS);
    }
}

// A call waiting on a mailbox's listening socket (so_lpost): accept it,
// match it to a listening session (find_lstn_sess), read its port message
// and report the connection; a call nobody waits for is closed.
#include "NSIWin/nsi.h"

#include "platform/base/base.h"
#include "task/task.h"

namespace {

// Watch the listening socket again for the next call.
void watch_listener(nsi_mbox& mb) {
    sset_add(mb.readflds, mb.Lstn_socket);
    sset_add(mb.exceptflds, mb.Lstn_socket);
}

// Gives up the accepted call of a listening session.
void drop_call(nsi_mbox& mb, nsi_sess* sess) {
    nsi_sock* sock = sess->sock;
    sock_close(sock->loc_socket);
    sset_del(mb.readflds, sock->loc_socket);
    sock->loc_socket = -1;
    sess->os_state = OSS_LSTN;
}

int ioctl_failed(nsi_mbox& mb, nsi_sess* sess, Netmsg* msg) {
    nsi_sock* sock = sess->sock;
    NTRACE('C', 1, "ERROR in so_lpost(): ioctl() failed for node <%s> errno = %d\n", sock->rmt_node, Nsi_errno);
    sock->so_retcode = Nsi_errno;
    drop_call(mb, sess);
    sess->flags = SOF_ERROR;
    process_session(sess, msg);
    return 0;
}

}  // namespace

nsi_sess* find_lstn_sess(const ks_sockaddr* peer, int mbid, int* wildcard_out) {
    nsi_mbox& mb = Nsi.mboxes[mbid];
    for (nsi_sess* sess = mb.head; sess; sess = sess->next) {
        if (sess->os_state != OSS_LSTN || !sess->sock) continue;
        nsi_sock* sock = sess->sock;
        if (sock->rmt_node[0] == '*') {
            *wildcard_out = 1;
            copy_node_name(peer, sock);
            // Calls wait until the next listening session is opened (or
            // this one's exchange fails).
            sset_del(mb.readflds, mb.Lstn_socket);
            sset_del(mb.exceptflds, mb.Lstn_socket);
            sset_del(mb.ready_read, mb.Lstn_socket);
            sset_del(mb.ready_except, mb.Lstn_socket);
            return sess;
        }
        if (sock->rmt_addr.addr == peer->addr) return sess;
    }
    return nullptr;
}

int so_lpost(int mbid, Netmsg* msg) {
    nsi_mbox& mb = Nsi.mboxes[mbid];
    ks_sockaddr peer{};
    int s = nsi_accept(mb.Lstn_socket, &peer);
    NTRACE('C', 3, "so_lpost(): Called ACCEPT, new socket = %d\n", s);
    if (s < 0) return -1;  // the caller gave up before we took the call

    int wildcard = 0;
    nsi_sess* sess = find_lstn_sess(&peer, mbid, &wildcard);
    if (!sess) {
        sock_close(s);
        watch_listener(mb);
        return -1;
    }
    nsi_sock* sock = sess->sock;
    sess->flags &= ~SOF_ARMED;
    sock->loc_socket = s;
    sset_add(mb.readflds, s);

    uint32_t on = 1;
    if (sock_ioctl(s, SOCK_FIONBIO, &on) != 0) return ioctl_failed(mb, sess, msg);
    sess->os_state = (sess->flags & SOF_WRITE) ? OSS_BOTH : OSS_RECV;
    sess->flags |= SOF_CONNECT | SOF_ARMED;
    ++mb.Num_nodes;

    if (recv_port_msg(mbid, sock) != 0) {
        NTRACE('C', 1, "ERROR in so_lpost(): recv_port_msg failed for node <%s>\n", sock->rmt_node);
        drop_call(mb, sess);
        sess->flags &= ~SOF_CONNECT;
        --mb.Num_nodes;
        watch_listener(mb);
        if (wildcard) {
            ks_copy(sock->rmt_node, "*");
            sock->rmt_addr.addr = 0;
        }
        return -1;
    }
    uint32_t off = 0;
    if (sock_ioctl(s, SOCK_FIONBIO, &off) != 0) {
        --mb.Num_nodes;
        return ioctl_failed(mb, sess, msg);
    }
    process_session(sess, msg);
    return 0;
}

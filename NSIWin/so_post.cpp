// The handlers of the event wait: the poll of a connect in progress
// (so_connect), a completed connect (so_cpost), a call waiting on the
// listening socket (so_lpost, matched by find_lstn_sess; a call nobody
// waits for is closed), data waiting (so_rpost), and the error handlers.
#include "NSIWin/nsi.h"

#include "platform/base/base.h"
#include "task/task.h"

namespace {

constexpr int CONNECT_POLLS = 10;  // polls before a connect is late

// Records a failure: the flag word becomes SOF_ERROR alone, which disarms
// the session and clears its directions.
int report_error(nsi_sess* sess, Netmsg* msg) {
    sess->flags = SOF_ERROR;
    process_session(sess, msg);
    return 0;
}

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

int so_connect(nsi_sess* sess, Netmsg* msg) {
    nsi_sock* sock = sess->sock;
    sock_set wr, ex;
    sset_zero(wr);
    sset_zero(ex);
    sset_add(wr, sock->loc_socket);
    sset_add(ex, sock->loc_socket);
    int rc = nsi_select(nullptr, &wr, &ex, 0);
    bool late = sess->polls > CONNECT_POLLS;
    ++sess->polls;

    if (rc < 0) {
        sock->so_retcode = Nsi_errno;
        NTRACE('C', 1, "ERROR in netrec_one(): select() returned -1, errno = %d\n", Nsi_errno);
        if (!late) return -1;
        NTRACE('C', 1, "ERROR in so_connect(): connection timeout from node <%s> to node <%s> \n", sock->loc_node,
               sock->rmt_node);
        return report_error(sess, msg);
    }
    if (sset_has(wr, sock->loc_socket)) {
        sess->os_state = OSS_CALL;
        NTRACE('C', 3, "Successful connect (got indication)\n");
        return -1;
    }
    bool failed = sset_has(ex, sock->loc_socket);
    if (!failed && !late) return -1;
    // The caller is told why: the connect's own error, or a time-out.
    int err = failed ? sys_sock_pending_error(sock->loc_socket) : 0;
    if (err > 0)
        sock->so_retcode = err;
    else if (!failed || sock->so_retcode == 0)
        sock->so_retcode = SOCK_ETIMEDOUT;
    NTRACE('C', 1, "ERROR in so_connect(): select() from node <%s> to node <%s> failed, errno = %d\n",
           sock->loc_node, sock->rmt_node, sock->so_retcode);
    return report_error(sess, msg);
}

int so_cpost(nsi_sess* sess, Netmsg* msg) {
    nsi_mbox& mb = Nsi.mboxes[sess->mbid];
    nsi_sock* sock = sess->sock;
    sess->flags &= ~SOF_ARMED;
    int sent = send_port_message(sess->mbid, sock);
    if (sent == -1)
        NTRACE('C', 1, "ERROR: send_port_message() failed failed.\n");
    else
        NTRACE('C', 3, "send_port_message() sent %d bytes\n", sent);
    if (sess->flags & SOF_READ) {
        sess->os_state = OSS_BOTH;
        sset_add(mb.readflds, sock->loc_socket);
    } else {
        sess->os_state = OSS_SEND;
    }
    sess->flags |= SOF_CONNECT | SOF_ARMED;
    process_session(sess, msg);
    sset_del(mb.writeflds, sock->loc_socket);
    sset_del(mb.ready_write, sock->loc_socket);
    return 0;
}

int so_rpost(nsi_sess* sess, Netmsg* msg) {
    sess->flags &= ~SOF_ARMED;
    int rc;
    if (so_recv(sess, msg->buffer, msg->length) != 0) {
        NTRACE('R', 1, "ERROR in so_rpost(): so_recv failed from node <%s> error is %d\n", sess->sock->rmt_node,
               sess->sock->so_retcode);
        rc = so_err_rpost(sess, msg);
    } else {
        rc = process_session(sess, msg);
    }
    // A failed receiving session stays armed: each later readable event
    // reports the failure again until the caller closes it.
    sess->flags |= SOF_ARMED;
    return rc;
}

int so_err_lpost(nsi_sess* sess, Netmsg* msg) { return report_error(sess, msg); }

int so_err_cpost(nsi_sess* sess, Netmsg* msg) {
    NTRACE('C', 1, "ERROR in so_err_cpost(): connect from node <%s> to node <%s> failed, errno = %d\n",
           sess->sock->loc_node, sess->sock->rmt_node, sess->sock->so_retcode);
    return report_error(sess, msg);
}

int so_err_rpost(nsi_sess* sess, Netmsg* msg) {
    NTRACE('R', 3, "so_err_rpost(): remote node = <%s>, so_retcode = %d\n", sess->sock->rmt_node,
           sess->sock->so_retcode);
    return report_error(sess, msg);
}

int so_err_spost(nsi_sess* sess, Netmsg* msg) { return report_error(sess, msg); }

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
    if (nsi_set_nodelay(s, 1) != 0)
        NTRACE('C', 2, "WARNING in so_lpost(): setsockopt() (TCP_NODELAY) failed on socket #%d... CONTINUING anyway.\n", s);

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

// The event wait (netreceive): one wait on all of a mailbox's sockets,
// then one event per call, served from the sockets that wait found ready,
// sessions in list order (oldest first).  The next wait comes only when
// every ready socket has been served or a walk found nothing more.
#include "NSIWin/nsi.h"

#include "task/task.h"

namespace {

constexpr int CONNECT_POLL_MS = 1000;  // wait while a connect is at the head

void wait_for_events(nsi_mbox& mb, const Netmsg* msg) {
    int wait = nsi_wait_ms(msg->timeout);
    sset_copy(mb.ready_read, mb.readflds);
    sset_copy(mb.ready_write, mb.writeflds);
    sset_copy(mb.ready_except, mb.exceptflds);
    if (mb.head && mb.head->os_state == OSS_RDCN) wait = CONNECT_POLL_MS;
    mb.NS = nsi_select(&mb.ready_read, &mb.ready_write, &mb.ready_except, wait);
    if (mb.NS < 0) {
        NTRACE('N', 1, "ERROR in netreceive(): select() failed, errno = %d\n", Nsi_errno);
        sset_zero(mb.ready_read);
        sset_zero(mb.ready_write);
        sset_zero(mb.ready_except);
    }
    if (mb.ready_except.count > 0)
        NTRACE('N', 1, "ERROR in netreceive(): select() returned exceptflds! errno = %d\n", Nsi_errno);
    mb.PROC_CNT = 0;
}

// Calls handler for a socket found in a ready set, then takes the socket
// out of that set and counts it served.  -2: the socket was not ready.
template <class Handler>
int serve(nsi_mbox& mb, sock_set& ready, int s, Handler handler) {
    if (s < 0 || !sset_has(ready, s)) return -2;
    int rc = handler();
    sset_del(ready, s);
    ++mb.PROC_CNT;
    return rc;
}

// One session of the walk: 0 when it stored an event.
int dispatch(nsi_mbox& mb, nsi_sess* sess, Netmsg* msg) {
    int s = sess->sock ? sess->sock->loc_socket : -1;
    int rc = -2;
    switch (sess->os_state) {
    case OSS_LSTN:
        if (mb.NS == 0) return -1;
        rc = serve(mb, mb.ready_read, mb.Lstn_socket, [&] { return so_lpost(mb.mbid, msg); });
        if (rc == -2) rc = serve(mb, mb.ready_except, mb.Lstn_socket, [&] { return so_err_lpost(sess, msg); });
        return rc;
    case OSS_CALL:
        if (mb.NS == 0) return -1;
        rc = serve(mb, mb.ready_write, s, [&] { return so_cpost(sess, msg); });
        if (rc == -2) rc = serve(mb, mb.ready_except, s, [&] { return so_err_cpost(sess, msg); });
        return rc;
    case OSS_RECV:
    case OSS_BOTH:
        if (mb.NS != 0) {
            rc = serve(mb, mb.ready_read, s, [&] { return so_rpost(sess, msg); });
            if (rc == -2) rc = serve(mb, mb.ready_except, s, [&] { return so_err_rpost(sess, msg); });
        }
        if (rc != -2 || sess->os_state == OSS_RECV) return rc;
        [[fallthrough]];
    case OSS_SEND:
        return serve(mb, mb.ready_except, s, [&] { return so_err_spost(sess, msg); });
    case OSS_RDCN:
        return so_connect(sess, msg);
    default:
        NTRACE('N', 1, "ERROR in netreceive(): funky os_state = %d\n", sess->os_state);
        return -1;
    }
}

}  // namespace

int nsi_wait_ms(int timeout) {
    if (timeout < 0) return -1;
    if (timeout >= 1000) return timeout / 1000 * 1000;  // whole seconds only
    return timeout;
}

int netreceive(int mbid, Netmsg* msg) {
    nsi_mbox* mbp = nsi_mailbox(mbid);
    if (!msg) return -1;
    if (!mbp) {
        set_msg(nullptr, msg, MBM_NOMESS);
        return -1;
    }
    nsi_mbox& mb = *mbp;
    if (mb.PROC_CNT >= mb.NS) wait_for_events(mb, msg);

    bool met_listener = false;
    for (nsi_sess* sess = mb.head; sess; sess = sess->next) {
        if (!(sess->flags & SOF_ARMED)) continue;
        if (sess->os_state == OSS_LSTN) met_listener = true;
        if (dispatch(mb, sess, msg) == 0) return 0;
    }

    if (mb.Lstn_socket >= 0 && sset_has(mb.ready_read, mb.Lstn_socket) && !met_listener) {
        int s = nsi_accept(mb.Lstn_socket, nullptr);
        NTRACE('N', 3, "netreceive(): Called ACCEPT of unwanted connect, new socket = %d\n", s);
        if (s >= 0) sock_close(s);
        sset_del(mb.ready_read, mb.Lstn_socket);
    }
    mb.PROC_CNT = mb.NS;
    set_msg(nullptr, msg, MBM_NOMESS);
    return -1;
}

// Setting up a calling session (so_call): the connect is only started
// here; the event wait sees it complete or fail.
#include "NSIWin/nsi.h"

#include "task/task.h"

int so_call(nsi_sess* sess, const char* name, bool need_listen) {
    int rc = so_open(sess, name, true, need_listen);
    if (rc != 0) {
        NTRACE('C', 1, "ERROR in so_call(): so_open() returned %d\n", rc);
        return rc;
    }
    nsi_mbox& mb = Nsi.mboxes[sess->mbid];
    nsi_sock* sock = sess->sock;
    sset_add(mb.writeflds, sock->loc_socket);
    sess->os_state = OSS_RDCN;
    sess->flags |= SOF_ARMED;
    sess->polls = 0;
    rc = nsi_connect(sock->loc_socket, sock->rmt_addr);
    NTRACE('C', 3, "so_call(): Connect returned %d, errno = %d\n", rc, Nsi_errno);
    // A connect refused at once leaves no pending error on the socket;
    // keep it for the event that reports the failure.
    if (rc != 0 && Nsi_errno != SOCK_EWOULDBLOCK) sock->so_retcode = Nsi_errno;
    return NSI_OK;
}

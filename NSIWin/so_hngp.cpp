// Hanging up (so_hngp): withdraw a session's socket from its mailbox's
// sets (drop_sock_sets) and close it abortively; and closing a mailbox's
// listening socket (close_lstn).
#include "NSIWin/nsi.h"

#include "task/task.h"

namespace {

// Takes s out of a watched set and its ready set; a ready entry that
// will not be served now counts as served.
bool withdraw(nsi_mbox& mb, sock_set& watched, sock_set& ready, int s) {
    if (sset_has(ready, s)) {
        sset_del(ready, s);
        ++mb.PROC_CNT;
    }
    if (!sset_has(watched, s)) return false;
    sset_del(watched, s);
    return true;
}

}  // namespace

void drop_sock_sets(int mbid, nsi_sock* sock) {
    nsi_mbox& mb = Nsi.mboxes[mbid];
    int s = sock->loc_socket;
    if (withdraw(mb, mb.readflds, mb.ready_read, s)) --mb.Num_nodes;
    withdraw(mb, mb.writeflds, mb.ready_write, s);
    withdraw(mb, mb.exceptflds, mb.ready_except, s);
}

int so_hngp(nsi_sess* sess) {
    nsi_sock* sock = sess->sock;
    NTRACE('C', 5, "so_hngp() for node <%s>, socket #%d\n", sock ? sock->rmt_node : "", sock ? sock->loc_socket : -1);
    if (!sock || sock->loc_socket < 0) return NSI_FAIL;
    drop_sock_sets(sess->mbid, sock);
    sess->os_state = OSS_HNGP;
    int s = sock->loc_socket;
    sock->loc_socket = -1;  // gone either way: never close the number twice
    if (sock_close(s) == 0) return NSI_OK;
    NTRACE('C', 1, "ERROR in so_hngp(): sock_close() failed for nodes <%s> <%s>, socket #%d errno = %d\n",
           sock->loc_node, sock->rmt_node, s, Nsi_errno);
    return Nsi_errno;
}

void close_lstn(int mbid) {
    nsi_mbox& mb = Nsi.mboxes[mbid];
    NTRACE('C', 5, "close_lstn(): Num_nodes = %d, Lstn_socket = %d\n", mb.Num_nodes, mb.Lstn_socket);
    if (mb.Lstn_socket < 0) {
        NTRACE('C', 2, "WARNING in close_lstn():, num_nodes = %d, not closing\n", mb.Num_nodes);
        return;
    }
    withdraw(mb, mb.readflds, mb.ready_read, mb.Lstn_socket);
    withdraw(mb, mb.exceptflds, mb.ready_except, mb.Lstn_socket);
    if (sock_close(mb.Lstn_socket) != 0)
        NTRACE('C', 1, "ERROR in close_listen(): sock_close() failed for socket #%d, errno = %d\n", mb.Lstn_socket,
               Nsi_errno);
    mb.Lstn_socket = -1;
    mb.Num_nodes = 0;
}

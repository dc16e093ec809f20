// Ending a session (netclose): hang the socket up when it has one, then
// release the record and take it out of its mailbox's list.
#include "NSIWin/nsi.h"

#include "task/task.h"

namespace {

bool hangs_up(int state) {
    return state == OSS_LSTN || state == OSS_CALL || state == OSS_RECV || state == OSS_SEND ||
           state == OSS_RDCN || state == OSS_BOTH;
}

void unlink(nsi_sess* sess) {
    nsi_mbox& mb = Nsi.mboxes[sess->mbid];
    for (nsi_sess** p = &mb.head; *p; p = &(*p)->next) {
        if (*p != sess) continue;
        *p = sess->next;
        break;
    }
    sess->next = nullptr;
}

}  // namespace

int netclose(int sid) {
    if (badsid(sid) != 0) return NSI_FAIL;
    nsi_sess* sess = nsi_session(sid);
    nsi_sock* sock = sess->sock;
    NTRACE('C', 4, "netclose(): remote node = <%s>, state = %x socket  = #%d, mbid = %d\n", sock ? sock->rmt_node : "",
           static_cast<unsigned>(sess->os_state), sock ? sock->loc_socket : -1, sess->mbid);
    if (hangs_up(sess->os_state)) so_hngp(sess);
    if (sock && sock->loc_socket >= 0) sock_close(sock->loc_socket);  // a record that never hung up
    delete sock;
    sess->sock = nullptr;
    unlink(sess);
    sess->flags = 0;
    sess->os_state = OSS_FREE;
    return NSI_OK;
}

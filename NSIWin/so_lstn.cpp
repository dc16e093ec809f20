// Setting up a listening session (so_listen): all listening sessions of a
// mailbox share its one listening socket; a call is matched to one of them
// by the event wait.
#include "NSIWin/nsi.h"

#include "task/task.h"

int so_listen(nsi_sess* sess, const char* name) {
    int rc = so_open(sess, name, false, true);
    if (rc != 0) return rc;
    sess->os_state = OSS_LSTN;
    sess->flags |= SOF_ARMED;
    NTRACE('C', 4, "so_listen(): Node <%s> is listening for the node <%s>\n", sess->sock->loc_node,
           sess->sock->rmt_node);
    return NSI_OK;
}

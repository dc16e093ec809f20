// The send loop (so_send): pieces of at most MAX_XFER bytes straight from
// the caller's buffer; a send that would block is retried every SD
// milliseconds and given up when no byte went out for ST - 1 seconds.
#include "NSIWin/nsi.h"

#include "task/task.h"

namespace {

int64_t now_seconds() { return sys_clock_ms() / 1000; }

}  // namespace

int so_send(nsi_sess* sess, const char* data, int length) {
    nsi_sock* sock = sess->sock;
    sess->flags |= SOF_ARMED;
    int64_t deadline = now_seconds() + Nsi.ST - 1;
    int sent = 0;
    bool blocked = false;
    while (sent < length) {
        int count = length - sent < MAX_XFER ? length - sent : MAX_XFER;
        int rc = nsi_send(sock->loc_socket, data + sent, count, 0);
        if (rc >= 0) {
            sent += rc;
            deadline = now_seconds() + Nsi.ST - 1;
            blocked = false;
            if (sent < length) NTRACE('S', 3, "Sent only %d bytes, wanted to send %d\n", rc, count);
            continue;
        }
        if (Nsi_errno != SOCK_EWOULDBLOCK) {
            NTRACE('S', 1, "ERROR: send() failed for node <%s>, errno = %d(not EWOULDBLOCK)\n", sock->rmt_node,
                   Nsi_errno);
            sock->so_retcode = Nsi_errno;
            return NSI_FAIL;
        }
        if (blocked && now_seconds() >= deadline) {
            NTRACE('S', 1, "ERROR: send timeout (ST = %d sec) expired for node <%s>\n", Nsi.ST, sock->rmt_node);
            sock->so_retcode = Nsi_errno;
            return NSI_FAIL;
        }
        NTRACE('S', 2, "WARNING: so_send blocked for node <%s>, errno = %d\n", sock->rmt_node, Nsi_errno);
        sys_sleep_ms(Nsi.SD);
        blocked = true;
    }
    sock->so_retcode = Nsi_errno;
    return NSI_OK;
}

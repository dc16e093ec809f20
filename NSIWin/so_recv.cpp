// The receive loop (so_recv): exactly the length asked for, in pieces of
// at most MAX_XFER bytes; each piece after the first may take up to
// Select_time seconds to arrive.  A peer close fails the session with 32.
#include "NSIWin/nsi.h"

#include "task/task.h"

#include <cstdio>

namespace {

constexpr int DATA_TRACE_BYTES = 10;
constexpr int NO_WAIT_PAUSE_MS = 10;

// Waits for the next piece; false when it did not come.
bool wait_readable(int s) {
    int seconds = Nsi.Select_time > 0 ? Nsi.Select_time : 0;
    if (nsi_wait_readable(s, seconds * 1000) <= 0) return false;
    if (Nsi.Select_time == 0) sys_sleep_ms(NO_WAIT_PAUSE_MS);
    return true;
}

void trace_data(const char* data, int length) {
    if (Net_levels['R' - 'A' + 1] < 4) return;
    char line[DATA_TRACE_BYTES * 3 + 1];  // " ff" per byte
    int n = 0;
    for (int i = 0; i < length && i < DATA_TRACE_BYTES; ++i)
        n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), " %x", static_cast<unsigned char>(data[i]));
    line[n] = '\0';
    NTRACE('R', 4, "so_recv(): data%s\n", line);
}

}  // namespace

int so_recv(nsi_sess* sess, char* data, int length) {
    nsi_sock* sock = sess->sock;
    sess->flags |= SOF_ARMED;
    if (length == 0) return NSI_OK;
    if (length < 0 || !data) return NSI_FAIL;
    int received = 0;
    bool ok = true;
    for (bool first = true; received < length; first = false) {
        int count = length - received < MAX_XFER ? length - received : MAX_XFER;
        if (!first && !wait_readable(sock->loc_socket)) {
            NTRACE('R', 1, "ERROR in so_recv(): Can't select for the additional recv()\n");
            return NSI_FAIL;
        }
        int rc = nsi_recv(sock->loc_socket, data + received, count, 0);
        if (rc < 0) {
            NTRACE('R', 1, "ERROR: so_recv() got error for node %s, errno = %d\n", sock->rmt_node, Nsi_errno);
            sock->so_retcode = Nsi_errno;
            ok = false;
            break;
        }
        if (rc == 0) {
            NTRACE('R', 1, "ERROR: in so_recv(): socket on node <%s >closed, stat %d, errno %d\n", sock->rmt_node, rc,
                   Nsi_errno);
            sock->so_retcode = NSI_PEER_CLOSED;
            sess->flags |= SOF_ERROR;
            sess->flags &= ~(SOF_WRITE | SOF_READ);
            ok = false;
            break;
        }
        received += rc;
        if (received < length) {
            NTRACE('R', 2, "WARNING, so_recv didn't get all, requested %u, got %d\n", static_cast<unsigned>(count), rc);
            sys_yield();
        } else {
            NTRACE('R', 3, "so_recv() got all bytes now (%d)\n", received);
        }
    }
    trace_data(data, length);
    return ok ? NSI_OK : NSI_FAIL;
}

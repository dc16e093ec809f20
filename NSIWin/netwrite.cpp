// Writing on a session (netwrite): allowed only on a connected session
// that sends and has not failed; returns the whole length or -1.
#include "NSIWin/nsi.h"

#include "task/task.h"

int netwrite(int sid, const char* buffer, int length) {
    if (badsid(sid) != 0) return NSI_FAIL;
    nsi_sess* sess = nsi_session(sid);
    bool may_send = (sess->flags & SOF_WRITE) && !(sess->flags & SOF_ERROR);
    bool connected = sess->os_state == OSS_SEND || sess->os_state == OSS_BOTH;
    if (may_send && !connected && sess->os_state != OSS_HNGP)
        NTRACE('S', 1, "ERROR in netwrite(): funky session state: %d\n", sess->os_state);
    if (may_send && connected && sess->sock && (buffer || length == 0) && length >= 0 &&
        so_send(sess, buffer, length) == 0)
        return length;
    NTRACE('S', 1, "ERROR in netwrite(): so_send() failed\n");
    return NSI_FAIL;
}

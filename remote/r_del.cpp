// r_del: deleting a file on another node.  The server's acceptance of the
// command is the result; no status packet follows it.
#include "remote/remote.h"

#include "KSFMLib/ksfmlib.h"
#include "KSFMLib/pkt_format.h"
#include "task/task.h"

int r_del(const char* remote_path, const char* node) {
    if (!Net_up) return R_NONET;
    TRACE(10, "r_del: <%s> on %s\n", remote_path, node);
    if (!r_arg_fits(remote_path, 0)) return REMOTE_REFUSED;
    if (rlogin(node) != 0) return REMOTE_NOLOGIN;
    int rc = sendcmd(CL_DELETE, remote_path);
    // A refused command is not followed by a ready signal.
    client_logout(rc == 0 ? 1 : 0);
    return rc;
}

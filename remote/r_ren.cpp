// r_ren: renaming a file on another node, both names on that node.  The
// argument is the old path, one blank and the new path; the server's
// acceptance of the command is the result.
#include "remote/remote.h"

#include "KSFMLib/ksfmlib.h"
#include "KSFMLib/pkt_format.h"
#include "task/task.h"

int r_ren(const char* old_path, const char* new_path, const char* node) {
    if (!Net_up) return R_NONET;
    TRACE(10, "r_ren: <%s> to <%s> on %s\n", old_path, new_path, node);
    char argument[R_RENAME_ARG];
    if (!r_arg_pair(argument, sizeof argument, old_path, new_path)) return REMOTE_REFUSED;

    if (rlogin(node) != 0) return REMOTE_NOLOGIN;
    int rc = sendcmd(CL_RENAME, argument);
    // A refused command is not followed by a ready signal.
    client_logout(rc == 0 ? 1 : 0);
    return rc;
}

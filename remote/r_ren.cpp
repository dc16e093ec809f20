// r_ren: renaming a file on another node, both names on that node.  The
// argument is the old path, one blank and the new path; the server's
// acceptance of the command is the result.
#include "remote/remote.h"

#include "KSFMLib/ksfmlib.h"
#include "KSFMLib/pkt_format.h"
#include "platform/base/base.h"
#include "task/task.h"

#include <cstdio>

int r_ren(const char* old_path, const char* new_path, const char* node) {
    if (!Net_up) return R_NONET;
    TRACE(10, "r_ren: <%s> to <%s> on %s\n", old_path, new_path, node);
    // Formed whole first, so that a cut argument is never sent: a cut new
    // name would rename the file to something else.
    char whole[FM_MSG_CAPACITY];
    int n = std::snprintf(whole, sizeof whole, "%s %s", old_path, new_path);
    if (n < 0) return REMOTE_REFUSED;
    size_t len = static_cast<size_t>(n) < sizeof whole ? static_cast<size_t>(n) : sizeof whole - 1;
    if (!r_arg_fits(std::string_view(whole, len), R_RENAME_ARG)) return REMOTE_REFUSED;
    char argument[R_RENAME_ARG];
    ks_copy(argument, std::string_view(whole, len));

    if (rlogin(node) != 0) return REMOTE_NOLOGIN;
    int rc = sendcmd(CL_RENAME, argument);
    // A refused command is not followed by a ready signal.
    client_logout(rc == 0 ? 1 : 0);
    return rc;
}

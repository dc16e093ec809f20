// r_disk: the disk information of another node.  The server's text goes to
// the task's standard output exactly as it came, as the local form writes
// its own.
#include "remote/remote.h"

#include "KSFMLib/ksfmlib.h"
#include "KSFMLib/pkt_format.h"
#include "task/task.h"

#include <cstdio>

int r_disk(const char* remote_path, const char* node) {
    if (!Net_up) return R_NONET;
    TRACE(10, "r_disk: <%s> on %s\n", remote_path, node);
    if (!r_arg_fits(remote_path, 0)) return REMOTE_REFUSED;
    if (rlogin(node) != 0) return REMOTE_NOLOGIN;
    if (sendcmd(CL_DISK, remote_path) != 0) {
        close_sessions();
        return REMOTE_NETFAIL;
    }
    int n = recvpkt();
    if (n > 0) {
        std::string_view all = r_recv_bytes(n);
        std::fwrite(all.data(), 1, all.size(), stdout);
        std::fflush(stdout);
    }
    client_logout(1);
    return n < 0 ? R_NOREPLY : 0;
}

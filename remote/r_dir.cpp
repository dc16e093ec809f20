// r_dir: a directory listing made on another node.  The server sends one
// packet per line; the lines go into the command's output file, which is
// then shown in the command's display tags like a local listing.
#include "remote/remote.h"

#include "KSFMLib/ksfmlib.h"
#include "KSFMLib/pkt_format.h"
#include "support/support.h"
#include "task/task.h"

namespace {

// One packet's line and its line end.  The text is taken from the packet
// as it lies, bounded by its count, so no copy of it is needed.
bool put_line(int count) {
    std::string_view line = r_recv_text(count);
    return tf_write(line.data(), line.size()) == 0 && tf_write("\n", 1) == 0;
}

// The conversation; the output file is open.  The status of the listing.
int listing(const char* remote_path, const char* node) {
    if (!r_arg_fits(remote_path, 0)) return REMOTE_REFUSED;
    if (rlogin(node) != 0) return REMOTE_NOLOGIN;
    int rc = sendcmd(CL_LIST, remote_path);
    if (rc != 0) {
        close_sessions();
        return rc;
    }
    bool write_failed = false;
    int n = r_recv_data(put_line, &write_failed);
    if (n < 0) {
        fm_error(msg_text("NETREAD"), remote_path);
        r_plain_close(true);
        return REMOTE_NETFAIL;
    }
    int server = recv_status();
    client_logout(1);
    TRACE(10, "r_dir: server status %d\n", server);
    return write_failed ? R_WRITEFAIL : server;
}

}  // namespace

int r_dir(const char* remote_path, const char* node) {
    if (!Net_up) return R_NONET;
    TRACE(10, "r_dir: <%s> on %s\n", remote_path, node);
    return tf_fill_and_show([=] { return listing(remote_path, node); }, R_CANTCREATE);
}

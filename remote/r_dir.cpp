// r_dir: a directory listing made on another node.  The server sends one
// packet per line; the lines go into the command's output file, which is
// then shown in the command's display tags like a local listing.
#include "remote/remote.h"

#include "KSFMLib/ksfmlib.h"
#include "KSFMLib/pkt_format.h"
#include "support/support.h"
#include "task/task.h"

namespace {

// One line and its line end.  The text is taken from the packet as it
// lies, bounded by its count, so no copy of it is needed.
int put_line(std::string_view line) {
    if (tf_write(line.data(), line.size()) != 0) return -1;
    return tf_write("\n", 1);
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
    int status = 0;
    int n;
    while ((n = recvpkt()) > 0) {
        if (put_line(r_recv_text(n)) != 0) {
            // The rest of the listing is read and dropped, so that the
            // status packet is where it is expected.
            status = R_WRITEFAIL;
            n = r_drain_file();
            break;
        }
    }
    if (n < 0) {
        fm_error(msg_text("NETREAD"), remote_path);
        r_plain_close(true);
        return REMOTE_NETFAIL;
    }
    int server = recv_status();
    client_logout(1);
    TRACE(10, "r_dir: server status %d\n", server);
    return status == R_WRITEFAIL ? status : server;
}

}  // namespace

int r_dir(const char* remote_path, const char* node) {
    if (!Net_up) return R_NONET;
    TRACE(10, "r_dir: <%s> on %s\n", remote_path, node);
    int status;
    if (create_if_file() != 0) {
        fm_error(msg_text("ERRCREATE"), "");
        status = R_CANTCREATE;
    } else {
        status = listing(remote_path, node);
        tf_close();
    }
    // Shown whatever happened: the display reflects what was received.
    int shown = show_cmd(Cmd_table.current);
    return status != 0 ? status : shown;
}

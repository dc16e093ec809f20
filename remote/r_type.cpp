// r_type: a file of another node shown in the command's display.  The
// server sends the file's bytes; they go into the command's output file
// as they are, which is then shown like a local type.
#include "remote/remote.h"

#include "KSFMLib/ksfmlib.h"
#include "KSFMLib/pkt_format.h"
#include "support/support.h"
#include "task/task.h"

namespace {

// The conversation; the output file is open.  The status of the type.
int fetch(const char* remote_path, const char* node) {
    if (!r_arg_fits(remote_path, 0)) return REMOTE_REFUSED;
    if (rlogin(node) != 0) return REMOTE_NOLOGIN;
    int rc = sendcmd(CL_TYPE, remote_path);
    if (rc != 0) {
        r_plain_close();
        return rc;
    }
    int status = 0;
    int n;
    while ((n = recvpkt()) > 0) {
        std::string_view data = r_recv_bytes(n);
        if (tf_write(data.data(), data.size()) != 0) {
            // The rest of the file is read and dropped, so that the status
            // packet is where it is expected.
            status = R_WRITEFAIL;
            n = r_drain_file();
            break;
        }
    }
    if (n < 0) {
        fm_error(msg_text("NETREAD"), remote_path);
        r_plain_close();
        return REMOTE_NETFAIL;
    }
    int server = recv_status();
    client_logout(1);
    TRACE(10, "r_type: server status %d\n", server);
    return status == R_WRITEFAIL ? status : server;
}

}  // namespace

int r_type(const char* remote_path, const char* node) {
    if (!Net_up) {
        fm_error(msg_text("NONETRCV"), "");
        return R_NONET;
    }
    TRACE(10, "r_type: <%s> on %s\n", remote_path, node);
    int status;
    if (create_if_file() != 0) {
        fm_error(msg_text("ERRCREATE"), "");
        status = R_CANTCREATE;
    } else {
        status = fetch(remote_path, node);
        tf_close();
    }
    // Shown whatever happened: the display reflects what was received.
    int shown = show_cmd(Cmd_table.current);
    return status != 0 ? status : shown;
}

// r_type: a file of another node shown in the command's display.  The
// server sends the file's bytes; they go into the command's output file
// as they are, which is then shown like a local type.
#include "remote/remote.h"

#include "KSFMLib/ksfmlib.h"
#include "KSFMLib/pkt_format.h"
#include "support/support.h"
#include "task/task.h"

namespace {

// One packet's bytes as they are.
bool put_bytes(int count) {
    std::string_view data = r_recv_bytes(count);
    return tf_write(data.data(), data.size()) == 0;
}

// The conversation; the output file is open.  The status of the type.
int fetch(const char* remote_path, const char* node) {
    if (!r_arg_fits(remote_path, 0)) return REMOTE_REFUSED;
    if (rlogin(node) != 0) return REMOTE_NOLOGIN;
    int rc = sendcmd(CL_TYPE, remote_path);
    if (rc != 0) {
        r_plain_close();
        return rc;
    }
    bool write_failed = false;
    int n = r_recv_data(put_bytes, &write_failed);
    if (n < 0) {
        fm_error(msg_text("NETREAD"), remote_path);
        r_plain_close();
        return REMOTE_NETFAIL;
    }
    int server = recv_status();
    client_logout(1);
    TRACE(10, "r_type: server status %d\n", server);
    return write_failed ? R_WRITEFAIL : server;
}

}  // namespace

int r_type(const char* remote_path, const char* node) {
    if (!Net_up) {
        fm_error(msg_text("NONETRCV"), "");
        return R_NONET;
    }
    TRACE(10, "r_type: <%s> on %s\n", remote_path, node);
    return tf_fill_and_show([=] { return fetch(remote_path, node); }, R_CANTCREATE);
}

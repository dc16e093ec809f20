// Printing across nodes: r_print_here (files of the node printed here),
// r_print_there (files of this node printed there), r_print_on_node (a
// file of the node printed there), and the two file transfers they use.
// A list of files on the wire is, per file, a header packet, the file's
// data packets and an end-of-data packet; one more end-of-data packet
// ends the list.
#include "remote/remote.h"

#include "KSFMLib/ksfmlib.h"
#include "KSFMLib/pkt_format.h"
#include "localops/localops.h"
#include "platform/base/base.h"
#include "support/support.h"
#include "task/task.h"

#include <cstring>

namespace {

constexpr size_t SPOOL_FLAGS = CMD_TEXT + 2;   // "D", a designation, NUL
constexpr const char* SPOOL_DIR = "spool";
constexpr const char* SPOOL_FILE = "ksfm.tmp";

// Closes a walk that stopped before its end.
struct walk_guard {
    find_state* search = nullptr;
    ~walk_guard() { find_close(search); }
};

uint8_t* send_area() { return Send_buf + PKT_HDR_LEN; }
size_t send_room() { return static_cast<size_t>(BUFSIZE - PKT_HDR_LEN); }

// An end-of-data packet: count 0, data area cleared.
int send_end() {
    std::memset(send_area(), 0, send_room());
    return sendpkt(0);
}

// Receives one file of the list into the temporary spool file; after a
// failure earlier in the list (status not 0) the file is only read and
// dropped.  Returns the new status; *last gets the last recvpkt result.
int receive_spool_file(int status, const char* flags, int* last) {
    char path[256] = "";
    files_fd out;
    if (status == 0) {
        if (fm_task_file_path(path, SPOOL_DIR, SPOOL_FILE) == 0)
            out = files_fd(files_open(path, FO_WRITE | FO_CREATE | FO_TRUNC));
        if (!out.ok()) {
            TRACE(1, "spool_remote_files: cannot create the spool file <%s>\n", path);
            status = R_CANTOPEN;
        }
    }
    int n;
    while ((n = recvpkt()) > 0) {
        if (out.ok() && !r_write_data(out.get(), n)) {
            TRACE(1, "spool_remote_files: write to <%s> failed\n", path);
            status = R_WRITEFAIL;
            out.reset();
        }
    }
    *last = n;
    if (n < 0) return REMOTE_NETFAIL;
    if (!out.ok()) return status;
    // Data the host could not store shows only when the file is closed.
    if (out.reset() != 0) return R_WRITEFAIL;
    int rc = spool_request(Task.id, flags, path, 0);
    if (rc != SPOOL_OK) {
        // Not printed: the command must not count as done.
        TRACE(3, "spool_request for <%s> returned %d\n", path, rc);
        fm_error(msg_text("NOPRINT"), path);
        return R_CANTOPEN;
    }
    return 0;
}

// Sends one local file of the list: header, data, end of data.  The
// status (0, -1, 8, 13: not opened, or a read failed).
int send_print_file(const char* path) {
    files_fd in(files_open(path, FO_READ));
    if (!in.ok()) return R_READFAIL;
    std::memset(send_area(), 0, send_room());
    size_t len = ks_strlcpy(reinterpret_cast<char*>(send_area()), path, send_room());
    if (len >= send_room()) len = send_room() - 1;
    int status = sendpkt(static_cast<int>(len)) == PKT_OK ? 0 : REMOTE_NETFAIL;
    while (status == 0) {
        std::memset(send_area(), 0, send_room());
        ssize_t n = sys_read_full(in.get(), send_area(), send_room());
        if (n == 0) break;
        // A read error ends the file like its end, but the print is not
        // done: the server would print a cut file.
        if (n < 0) {
            TRACE(1, "send_print_files: read of <%s> failed\n", path);
            status = R_READFAIL;
            break;
        }
        if (sendpkt(static_cast<int>(n)) != PKT_OK) status = REMOTE_NETFAIL;
    }
    // Sent even after a failure, so that the server sees the file end.
    int end = send_end();
    if (status == 0) status = end;
    return status;
}

}  // namespace

int spool_remote_files(const char* device) {
    char flags[SPOOL_FLAGS] = "D";   // a file handed over, then the designation
    ks_strlcpy(flags + 1, device, sizeof flags - 1);
    int status = 0;
    // After a local failure the rest of the list is still read and
    // answered, so that the status packet is where it is expected.
    for (;;) {
        int header = recvpkt();
        if (header == 0) break;   // the end of the list
        if (header < 0) return REMOTE_NETFAIL;
        int last = 0;
        int st = receive_spool_file(status, flags, &last);
        if (last < 0) return REMOTE_NETFAIL;
        if (status == 0) status = st;
    }
    return status;
}

int send_print_files(char* local_src) {
    char path[LOP_PATH_MAX];
    walk_guard walk;
    if (!first_file(path, local_src, &walk.search)) {
        fm_error(msg_text("FILENF"), local_src);
        (void)send_end();
        return R_CANTOPEN;
    }
    int status = 0;
    do status = send_print_file(path);
    while (status == 0 && next_file(path, &walk.search));
    // The end of the list, sent even after a failure.
    int end = send_end();
    if (status == 0) status = end;
    return status;
}

namespace {

// One print conversation: the command, the files it moves (transfer, a
// status), then the server's status.  A refused command is not followed
// by a ready signal.
template <class Transfer>
int print_conversation(const char* node, char letter, const char* argument, Transfer transfer) {
    if (rlogin(node) != 0) return REMOTE_NOLOGIN;
    int rc = sendcmd(letter, argument);
    if (rc != 0) {
        client_logout(0);
        return rc;
    }
    int moved = transfer();
    int server = recv_status();
    client_logout(1);
    return moved != 0 ? moved : server;
}

}  // namespace

int r_print_here(const char* device, const char* remote_src, const char* node) {
    if (!Net_up) return R_NONET;
    TRACE(10, "r_print_here: <%s> of %s on printer <%s>\n", remote_src, node, device);
    if (!r_arg_fits(remote_src, 0)) return REMOTE_REFUSED;
    return print_conversation(node, CL_FETCH_PRINT, remote_src, [device] { return spool_remote_files(device); });
}

int r_print_there(const char* device, char* local_src, const char* node) {
    if (!Net_up) return R_NONET;
    TRACE(10, "r_print_there: <%s> on printer <%s> of %s\n", local_src, device, node);
    if (!r_arg_fits(device, 0)) return REMOTE_REFUSED;
    return print_conversation(node, CL_PRINT_THERE, device, [local_src] { return send_print_files(local_src); });
}

int r_print_on_node(const char* device, const char* remote_src, const char* node) {
    if (!Net_up) return R_NONET;
    TRACE(10, "r_print_on_node: <%s> on printer <%s> of %s\n", remote_src, device, node);
    char argument[R_PRINT_ARG];
    if (!r_arg_pair(argument, sizeof argument, device, remote_src)) return REMOTE_REFUSED;
    return print_conversation(node, CL_PRINT_OWN, argument, [] { return 0; });  // nothing moves
}

// The print commands, served only when the node's spooler can be reached
// (a tag database with the spooler's tags): X sends the plain files a
// pattern matches for printing on the client's node; Y receives a list of
// files and hands each to this node's spooler; Z hands one of this node's
// files to its spooler.  Each ends with a status packet.  The spooler
// exchange runs under one lock: its state is the process's.
#include "server/ksfmserv.h"

#include "localops/localops.h"
#include "platform/base/base.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

std::mutex Spool_lock;
constexpr size_t FLAGS_SIZE = SRV_DESIGNATION_MAX + 2;   // "D", the designation, NUL

// "D" and a designation of letters and digits.
bool spool_flags(std::string_view designation, char (&flags)[FLAGS_SIZE]) {
    if (designation.empty() || designation.size() > SRV_DESIGNATION_MAX) return false;
    for (char ch : designation)
        if (!std::isalnum(static_cast<unsigned char>(ch))) return false;
    flags[0] = 'D';
    ks_strlcpy(flags + 1, designation, sizeof flags - 1);
    return true;
}

int spool_file(const char* flags, const char* path) {
    std::lock_guard<std::mutex> g(Spool_lock);
    return spool_request(Srv.task, flags, path, 0) == SPOOL_OK ? ST_DONE : ST_CANTOPEN;
}

// A temporary file of this conversation in the node's spool directory.
int create_spool_temp(const srv_conv& c, char* path) {
    char name[32];
    std::snprintf(name, sizeof name, "ksfmserv%d.tmp", c.id);
    std::lock_guard<std::mutex> g(Spool_lock);
    if (fm_task_file_path(path, "spool", name) != 0) return -1;
    return files_open(path, FO_WRITE | FO_CREATE | FO_TRUNC);
}

// One file of the client's list, its header already taken: its data into
// a temporary file, then the spooler.  A failure earlier in the list
// (*status) only drains the file.
int receive_one(srv_conv& c, const char* flags, srv_result& r, int* status) {
    char path[256] = "";
    files_fd out;
    if (*status == ST_DONE) {
        out = files_fd(create_spool_temp(c, path));
        if (!out.ok()) *status = ST_CANTOPEN;
    }
    for (;;) {
        int n = srv_recv_data(c, SRV_ANSWER_MS);
        if (n < 0) return n;
        if (n == 0) break;
        if (out.ok() && sys_write_full(out.get(), srv_in_data(c), static_cast<size_t>(n)) != 0) {
            *status = ST_WRITEFAIL;
            out.reset();
        }
        r.bytes += n;
    }
    if (!out.ok()) return SRV_OK;
    if (out.reset() != 0) {
        *status = ST_WRITEFAIL;
    } else {
        *status = spool_file(flags, path);
    }
    (void)files_remove(path);
    return SRV_OK;
}

}  // namespace

int srv_cmd_fetch_print(srv_conv& c, std::string_view arg, srv_result& r) {
    srv_path p;
    if (!Srv.print_ok || srv_confine(arg, &p) != SRV_OK) return srv_refuse(c, r, ST_REFUSED);
    ks_copy(r.path, p.sys);
    int rc = srv_accept(c, r);
    if (rc != SRV_OK) return rc;
    int status = ST_CANTOPEN;   // until a file went out
    find_ptr fs(find_first(p.host));
    for (bool more = fs != nullptr; more; more = find_next(fs.get()) == 0) {
        char host[FILES_HOST_MAX];
        if (!is_plain_file(fs.get()) || srv_confine_entry(p, fs->name, host, sizeof host) != SRV_OK) continue;
        files_fd in(files_open(host, FO_READ));
        if (!in.ok()) continue;
        // The header carries the name; the client does not use it.
        size_t len = std::strlen(fs->name);
        size_t room = static_cast<size_t>(srv_room(c));
        rc = srv_send_bytes(c, std::string_view(fs->name, len < room ? len : room));
        if (rc != SRV_OK) return rc;
        int file_status = ST_DONE;
        rc = srv_send_file(c, in.get(), r, &file_status);
        if (rc == SRV_OK) rc = srv_send_end(c);
        if (rc != SRV_OK) return rc;
        if (status == ST_CANTOPEN) status = ST_DONE;
        if (file_status != ST_DONE) {
            status = file_status;
            break;
        }
    }
    r.status = status;
    rc = srv_send_end(c);
    return rc == SRV_OK ? srv_send_status(c, status) : rc;
}

int srv_cmd_print_there(srv_conv& c, std::string_view arg, srv_result& r) {
    char flags[FLAGS_SIZE];
    if (!Srv.print_ok || !spool_flags(arg, flags)) return srv_refuse(c, r, ST_REFUSED);
    int rc = srv_accept(c, r);
    if (rc != SRV_OK) return rc;
    int status = ST_DONE;
    int files = 0;
    for (;;) {
        int n = srv_recv_data(c, SRV_ANSWER_MS);   // a header, or the end of the list
        if (n < 0) return n;
        if (n == 0) break;
        ++files;
        rc = receive_one(c, flags, r, &status);
        if (rc != SRV_OK) return rc;
    }
    r.status = files == 0 ? ST_CANTOPEN : status;
    return srv_send_status(c, r.status);
}

int srv_cmd_print_own(srv_conv& c, std::string_view arg, srv_result& r) {
    size_t blank = arg.find(' ');
    char flags[FLAGS_SIZE];
    srv_path p;
    if (!Srv.print_ok || blank == std::string_view::npos || !spool_flags(arg.substr(0, blank), flags) ||
        srv_confine(arg.substr(blank + 1), &p) != SRV_OK)
        return srv_refuse(c, r, ST_REFUSED);
    ks_copy(r.path, p.sys);
    int rc = srv_accept(c, r);
    if (rc != SRV_OK) return rc;
    files_entry e;
    bool plain = files_stat(p.host, &e) == FL_OK && (e.attributes & FA_NOT_PLAIN) == 0;
    r.status = plain ? spool_file(flags, p.host) : ST_CANTOPEN;
    return srv_send_status(c, r.status);
}

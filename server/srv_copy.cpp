// The copy commands: R sends one file, W the names of the plain files a
// pattern matches, S receives one file.  A received file is written under
// a temporary name beside its destination and takes the final name only
// once the whole file arrived; a failed write is answered with NAK, so
// that the client sees the copy fail.
#include "server/ksfmserv.h"

#include "KSFMLib/pkt_format.h"
#include "localops/localops.h"
#include "platform/base/base.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

std::atomic<unsigned> Temp_serial{0};

// A fresh temporary file in the destination's directory: its descriptor,
// its host path in temp.
int create_temp(const char* dest, char* temp, size_t size) {
    const char* slash = std::strrchr(dest, '/');
    int dir_len = slash ? static_cast<int>(slash - dest) : 0;
    constexpr int TEMP_TRIES = 100;
    for (int i = 0; i < TEMP_TRIES; ++i) {
        int n = std::snprintf(temp, size, "%.*s/.ksfmserv-%u.tmp", dir_len, dest, Temp_serial.fetch_add(1) + 1);
        if (n < 0 || static_cast<size_t>(n) >= size) return -1;
        int fd = files_open(temp, FO_WRITE | FO_CREATE | FO_EXCL);
        if (fd >= 0 || files_error_code(errno) != FL_EXISTS) return fd;
    }
    return -1;
}

// Removes the temporary file unless it was kept.
struct temp_file {
    char path[FILES_HOST_MAX] = "";
    bool keep = false;
    ~temp_file() {
        if (path[0] && !keep) (void)files_remove(path);
    }
};

// The destination may be replaced when it is missing or a plain file.
bool replaceable(const char* dest) {
    files_entry e;
    int rc = files_stat(dest, &e);
    if (rc == FL_NOTFOUND) return true;
    return rc == FL_OK && (e.attributes & (FA_DIRECTORY | FA_SYSTEM | FA_READONLY)) == 0;
}

// The complete file takes its final name.
bool put_in_place(const char* temp, const char* dest) {
    files_entry e;
    if (files_stat(dest, &e) == FL_OK && files_remove(dest) != FL_OK) return false;
    return files_rename(temp, dest) == FL_OK;
}

}  // namespace

int srv_send_file(srv_conv& c, int fd, srv_result& r, int* status) {
    for (;;) {
        srv_clear_out(c);
        ssize_t n = sys_read(fd, srv_out_data(c), static_cast<size_t>(srv_room(c)));
        if (n == 0) return SRV_OK;
        if (n < 0) {
            *status = ST_READFAIL;
            return SRV_OK;
        }
        int rc = srv_send_data(c, static_cast<int>(n));
        if (rc != SRV_OK) return rc;
        r.bytes += n;
    }
}

int srv_cmd_read(srv_conv& c, std::string_view arg, srv_result& r) {
    srv_path p;
    if (srv_confine(arg, &p) != SRV_OK) return srv_refuse(c, r, ST_REFUSED);
    ks_copy(r.path, p.sys);
    files_fd in(files_open(p.host, FO_READ));
    if (!in.ok()) return srv_refuse(c, r, ST_CANTOPEN);
    int rc = srv_accept(c, r);
    if (rc != SRV_OK) return rc;
    int status = ST_DONE;
    rc = srv_send_file(c, in.get(), r, &status);
    if (rc != SRV_OK) return rc;
    // No status packet follows a copy: a file that could not be read to its
    // end must not arrive as a complete one, so the conversation breaks off.
    if (status != ST_DONE) {
        r.status = status;
        return SRV_NETFAIL;
    }
    return srv_send_end(c);
}

int srv_cmd_names(srv_conv& c, std::string_view arg, srv_result& r) {
    srv_path p;
    if (srv_confine(arg, &p) != SRV_OK) return srv_refuse(c, r, ST_REFUSED);
    ks_copy(r.path, p.sys);
    // The pattern's directory must exist; a pattern that matches nothing
    // there gives an empty list.
    char dir[FILES_HOST_MAX];
    dir_prefix(p.host, dir, sizeof dir);
    files_entry e;
    if (files_stat(dir, &e) != FL_OK || !(e.attributes & FA_DIRECTORY)) return srv_refuse(c, r, ST_CANTOPEN);
    int rc = srv_accept(c, r);
    if (rc != SRV_OK) return rc;
    find_ptr fs(find_first(p.host));
    for (bool more = fs != nullptr; more; more = find_next(fs.get()) == 0) {
        size_t len = std::strlen(fs->name);
        // A name the client cannot keep whole would ask for another file.
        if (!is_plain_file(fs.get()) || len >= NAME_LIST_MAX || len >= static_cast<size_t>(srv_room(c))) continue;
        rc = srv_send_bytes(c, std::string_view(fs->name, len));
        if (rc != SRV_OK) return rc;
        ++r.bytes;
    }
    return srv_send_end(c);
}

int srv_cmd_write(srv_conv& c, std::string_view arg, srv_result& r) {
    srv_path p;
    if (srv_confine(arg, &p) != SRV_OK) return srv_refuse(c, r, ST_REFUSED);
    ks_copy(r.path, p.sys);
    temp_file temp;
    files_fd out;
    if (replaceable(p.host)) out = files_fd(create_temp(p.host, temp.path, sizeof temp.path));
    if (!out.ok()) {
        temp.path[0] = '\0';
        return srv_refuse(c, r, ST_CANTCREATE);
    }
    int rc = srv_accept(c, r);
    if (rc != SRV_OK) return rc;
    for (;;) {
        int n = srv_take(c, SRV_ANSWER_MS);
        if (n < 0) return n;
        bool good;
        if (n > 0) {
            good = sys_write_full(out.get(), srv_in_data(c), static_cast<size_t>(n)) == 0;
            if (good) r.bytes += n;
        } else {
            good = out.reset() == 0 && put_in_place(temp.path, p.host);
            temp.keep = good;
        }
        if (!good) {
            r.status = n > 0 ? ST_WRITEFAIL : ST_CANTCREATE;
            (void)srv_answer(c, PKT_NAK);
            return SRV_NETFAIL;
        }
        rc = srv_accept_pkt(c);
        if (rc != SRV_OK || n == 0) return rc;
    }
}

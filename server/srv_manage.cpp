// The commands that change or describe files without moving their data:
// D deletes (one file, or the files a pattern matches), M renames ("old
// new", split at the first blank whose left part names an existing file,
// so that names with blanks work), I sends the free space of a drive in
// the text of a local DISK.  Their reply is their outcome: "Y" only when
// the work was done.
#include "server/ksfmserv.h"

#include "localops/localops.h"
#include "platform/base/base.h"

#include <cctype>
#include <cstring>

namespace {

constexpr int DRIVE_NUMBER_LAST = 26;   // "1" ... "26" name drives A ... Z

// The drive letter a disk argument names (a letter, or a number of a
// drive), 0 when none.
char disk_letter(std::string_view arg) {
    if (arg.empty()) return 0;
    unsigned char first = static_cast<unsigned char>(arg[0]);
    if (std::isalpha(first)) return static_cast<char>(std::toupper(first));
    int n = 0;
    for (size_t i = 0; i < arg.size() && std::isdigit(static_cast<unsigned char>(arg[i])) && n <= DRIVE_NUMBER_LAST; ++i)
        n = n * 10 + (arg[i] - '0');
    return n >= 1 && n <= DRIVE_NUMBER_LAST ? static_cast<char>('A' + n - 1) : 0;
}

// Splits "old new": the first blank whose left part names an existing
// entry inside the exported drives.
bool split_rename(std::string_view arg, srv_path* from, srv_path* to) {
    for (size_t blank = arg.find(' '); blank != std::string_view::npos; blank = arg.find(' ', blank + 1)) {
        if (srv_confine(arg.substr(0, blank), from) != SRV_OK) continue;
        files_entry e;
        if (files_stat(from->host, &e) != FL_OK) continue;
        return srv_confine(arg.substr(blank + 1), to) == SRV_OK;
    }
    return false;
}

int done_or_refused(srv_conv& c, srv_result& r, int status) {
    if (status != ST_DONE) return srv_refuse(c, r, status);
    r.accepted = true;
    return srv_reply(c, true);
}

}  // namespace

int srv_cmd_delete(srv_conv& c, std::string_view arg, srv_result& r) {
    srv_path p;
    if (srv_confine(arg, &p) != SRV_OK) return srv_refuse(c, r, ST_REFUSED);
    ks_copy(r.path, p.sys);
    // The system form: a link is removed itself, not what it leads to.
    return done_or_refused(c, r, l_del(p.sys));
}

int srv_cmd_rename(srv_conv& c, std::string_view arg, srv_result& r) {
    srv_path from, to;
    if (!split_rename(arg, &from, &to)) return srv_refuse(c, r, ST_REFUSED);
    return done_or_refused(c, r, l_ren(from.sys, to.sys));
}

int srv_cmd_disk(srv_conv& c, std::string_view arg, srv_result& r) {
    char letter = disk_letter(arg);
    char root[FILES_HOST_MAX];
    if (!letter || files_drive_root(letter, root, sizeof root) != FL_OK) return srv_refuse(c, r, ST_REFUSED);
    char drive[3] = {letter, ':', '\0'};
    char text[DISK_TEXT_SIZE + 2];
    if (disk_free(drive, text) != 0) return srv_refuse(c, r, ST_CANTOPEN);
    // As a local DISK shows it: the text and a line end.
    size_t len = std::strlen(text);
    ks_strlcpy(text + len, "\r\n", sizeof text - len);
    len = std::strlen(text);
    if (len > static_cast<size_t>(srv_room(c))) len = static_cast<size_t>(srv_room(c));
    int rc = srv_reply(c, true);
    if (rc != SRV_OK) return rc;
    r.accepted = true;
    r.bytes = static_cast<int64_t>(len);
    return srv_send_bytes(c, std::string_view(text, len));
}

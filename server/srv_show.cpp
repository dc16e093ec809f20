// The display commands: L sends a listing, one line per entry in the
// format of the local listing, A sends a file's contents; both end with an
// end of data and a status packet (0, 2 when nothing matched, 12 when the
// file cannot be opened, 13 when it could not be read to its end).
#include "server/ksfmserv.h"

#include "localops/localops.h"
#include "platform/base/base.h"

#include <cstring>

namespace {

int finish(srv_conv& c, srv_result& r, int status) {
    r.status = status;
    int rc = srv_send_end(c);
    return rc == SRV_OK ? srv_send_status(c, status) : rc;
}

}  // namespace

int srv_cmd_list(srv_conv& c, std::string_view arg, srv_result& r) {
    srv_path p;
    if (srv_confine(arg, &p) != SRV_OK) return srv_refuse(c, r, ST_REFUSED);
    ks_copy(r.path, p.sys);
    int rc = srv_accept(c, r);
    if (rc != SRV_OK) return rc;
    find_ptr fs(find_first(p.host));
    if (!fs) return finish(c, r, ST_NOMATCH);
    size_t room = static_cast<size_t>(srv_room(c));
    do {
        char line[DIR_LINE_SIZE];
        if (!dir_line(line, fs.get())) continue;
        size_t len = std::strlen(line);
        if (len >= room) len = room - 1;   // a packet too small for a whole line
        rc = srv_send_bytes(c, std::string_view(line, len));
        if (rc != SRV_OK) return rc;
        ++r.bytes;
    } while (find_next(fs.get()) == 0);
    return finish(c, r, ST_DONE);
}

int srv_cmd_type(srv_conv& c, std::string_view arg, srv_result& r) {
    srv_path p;
    if (srv_confine(arg, &p) != SRV_OK) return srv_refuse(c, r, ST_REFUSED);
    ks_copy(r.path, p.sys);
    int rc = srv_accept(c, r);
    if (rc != SRV_OK) return rc;
    files_fd in(files_open(p.host, FO_READ));
    if (!in.ok()) return finish(c, r, ST_CANTOPEN);
    int status = ST_DONE;
    rc = srv_send_file(c, in.get(), r, &status);
    if (rc != SRV_OK) return rc;
    return finish(c, r, status);
}

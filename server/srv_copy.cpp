// The copy commands: R sends one file, W the names of the plain files a
// pattern matches, S receives one file.  A received file is written under
// a temporary name beside its destination and takes the final name only
// once the whole file arrived; a failed write is answered with NAK (on the
// next packet), so that the client sees the copy fail.
#include "server/ksfmserv.h"

#include "KSFMLib/pkt_format.h"
#include "localops/localops.h"
#include "platform/base/base.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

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

// Data areas handled as one piece of file work: as many as fit in
// SRV_FILE_CHUNK, or 1 when two do not (a large packet is its own piece).
size_t areas_per_piece(size_t room) {
    size_t k = SRV_FILE_CHUNK / room;
    return k > 1 ? k : 1;
}

// Data to be written, gathered a piece at a time; data areas too large to
// gather two of are written as they come.  A failed write is remembered.
class write_behind {
public:
    write_behind(int fd, size_t room)
        : fd_(fd), size_(areas_per_piece(room) > 1 ? areas_per_piece(room) * room : 0),
          buf_(size_ ? new (std::nothrow) uint8_t[size_] : nullptr) {
        if (!buf_) size_ = 0;
    }
    // Takes n bytes; false once writing failed.
    bool put(const uint8_t* data, size_t n) {
        if (failed) return false;
        if (used_ + n <= size_) {
            std::memcpy(buf_.get() + used_, data, n);
            used_ += n;
            return true;
        }
        if (!flush()) return false;
        if (n <= size_) return put(data, n);
        failed = sys_write_full(fd_, data, n) != 0;
        return !failed;
    }
    bool flush() {
        if (!failed && used_ > 0) failed = sys_write_full(fd_, buf_.get(), used_) != 0;
        used_ = 0;
        return !failed;
    }
    bool failed = false;

private:
    int fd_;
    size_t size_;
    std::unique_ptr<uint8_t[]> buf_;
    size_t used_ = 0;
};

}  // namespace

int srv_send_file(srv_conv& c, int fd, srv_result& r, int* status) {
    // The file is read ahead of its packets, while the packet before
    // travels and the client stores it: many small data areas at a time,
    // or one large one straight into a spare packet buffer that then
    // becomes the send buffer.
    const size_t room = static_cast<size_t>(srv_room(c));
    const size_t per_read = areas_per_piece(room);
    const size_t span = per_read * room;
    std::unique_ptr<uint8_t[]> ahead(new (std::nothrow) uint8_t[PKT_HDR_LEN + span]);
    if (!ahead) return SRV_NETFAIL;
    uint8_t* area = ahead.get() + PKT_HDR_LEN;
    ssize_t have = 0;
    size_t used = 0;
    auto refill = [&] {
        have = sys_read(fd, area, span);
        used = 0;
    };
    // The next packet's data into the send buffer: its count, 0 at the end
    // of the file, -1 after a failed read.
    auto take = [&]() -> ssize_t {
        if (have < 0) return -1;
        size_t n = static_cast<size_t>(have) - used < room ? static_cast<size_t>(have) - used : room;
        if (n == 0) return 0;
        if (per_read == 1) {
            std::memcpy(ahead.get(), c.sbuf.get(), PKT_HDR_LEN);
            c.sbuf.swap(ahead);
            area = ahead.get() + PKT_HDR_LEN;
        } else {
            std::memcpy(srv_out_data(c), area + used, n);
        }
        // The checksum covers the whole data area: what follows the data is
        // cleared, never left from an earlier packet.
        std::memset(srv_out_data(c) + n, 0, room - n);
        used += n;
        return static_cast<ssize_t>(n);
    };
    refill();
    ssize_t n = take();
    while (n > 0) {
        int rc = srv_post_data(c, static_cast<int>(n));
        if (rc != SRV_OK) return rc;
        if (used == static_cast<size_t>(have)) refill();
        rc = srv_await_ack(c);
        if (rc != SRV_OK) return rc;
        r.bytes += n;
        n = take();
    }
    if (n < 0) *status = ST_READFAIL;
    return SRV_OK;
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
    // A packet is acknowledged before its data is written, so that the
    // write overlaps the client's work on the next packet; a failed write
    // is answered with NAK on the packet after it, and the copy still fails.
    // Small packets are gathered and written in large pieces.
    write_behind wb(out.get(), static_cast<size_t>(srv_room(c)));
    for (;;) {
        int n = srv_take(c, SRV_ANSWER_MS);
        if (n < 0) return n;
        if (n == 0 && wb.flush()) {
            temp.keep = out.reset() == 0 && put_in_place(temp.path, p.host);
            if (temp.keep) return srv_accept_pkt(c);
        }
        if (wb.failed || n == 0) {
            r.status = wb.failed ? ST_WRITEFAIL : ST_CANTCREATE;
            (void)srv_answer(c, PKT_NAK);
            return SRV_NETFAIL;
        }
        rc = srv_accept_pkt(c);
        if (rc != SRV_OK) return rc;
        if (wb.put(srv_in_data(c), static_cast<size_t>(n))) r.bytes += n;
    }
}

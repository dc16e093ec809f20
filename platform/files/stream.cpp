// Streams over files of the system: every read and write goes through
// sys_read / sys_write (so tests can make them fail), and a mode without
// "b" reads as text, turning CR LF into LF as a Windows node does.
#include "platform/files/files.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <unistd.h>

#include "platform/base/base.h"

using namespace files_internal;

namespace {

struct stream_cookie {
    int fd;
    bool text;
    char raw[4096];   // bytes read from the file, not yet delivered
    size_t pos;
    size_t len;
};

// Reads more behind the bytes not yet delivered; the count read, 0 at
// the end, -1 on error.
ssize_t refill(stream_cookie* k) {
    if (k->pos > 0) {
        std::memmove(k->raw, k->raw + k->pos, k->len - k->pos);
        k->len -= k->pos;
        k->pos = 0;
    }
    ssize_t r = sys_read(k->fd, k->raw + k->len, sizeof k->raw - k->len);
    if (r > 0) k->len += static_cast<size_t>(r);
    return r;
}

ssize_t cookie_read(void* c, char* out, size_t n) {
    auto* k = static_cast<stream_cookie*>(c);
    if (!k->text) return sys_read(k->fd, out, n);
    size_t o = 0;
    while (o < n) {
        if (k->pos == k->len) {
            if (o > 0) break;  // deliver what we have before blocking again
            ssize_t r = refill(k);
            if (r < 0) return -1;
            if (r == 0) break;
        }
        char ch = k->raw[k->pos];
        if (ch == '\r') {
            if (k->pos + 1 == k->len) {
                // The pair may be split across reads: look at the next byte.
                if (o > 0) break;
                ssize_t r = refill(k);
                if (r < 0) return -1;
                if (r == 0) {  // a lone CR at the end stays
                    out[o++] = '\r';
                    ++k->pos;
                    continue;
                }
            }
            if (k->raw[k->pos + 1] == '\n') {
                out[o++] = '\n';
                k->pos += 2;
                continue;
            }
        }
        out[o++] = ch;
        ++k->pos;
    }
    return static_cast<ssize_t>(o);
}

ssize_t cookie_write(void* c, const char* buf, size_t n) {
    auto* k = static_cast<stream_cookie*>(c);
    if (sys_write_full(k->fd, buf, n) != 0) return 0;  // a stream write reports failure as 0 bytes; errno is set
    return static_cast<ssize_t>(n);
}

int cookie_seek(void* c, off64_t* offset, int whence) {
    auto* k = static_cast<stream_cookie*>(c);
    off64_t want = *offset;
    if (whence == SEEK_CUR) want -= static_cast<off64_t>(k->len - k->pos);
    off64_t at = lseek64(k->fd, want, whence);
    if (at < 0) return -1;
    k->pos = k->len = 0;
    *offset = at;
    return 0;
}

int cookie_close(void* c) {
    auto* k = static_cast<stream_cookie*>(c);
    int rc = sys_close(k->fd);
    delete k;
    return rc;
}

}  // namespace

FILE* files_fopen(const char* path, const char* mode) {
    if (!mode || !*mode) {
        errno = EINVAL;
        return nullptr;
    }
    bool plus = std::strchr(mode, '+') != nullptr;
    int how;
    switch (mode[0]) {
    case 'r': how = FO_READ | (plus ? FO_WRITE : 0); break;
    case 'w': how = FO_WRITE | FO_CREATE | FO_TRUNC | (plus ? FO_READ : 0); break;
    case 'a': how = FO_WRITE | FO_CREATE | FO_APPEND | (plus ? FO_READ : 0); break;
    default: errno = EINVAL; return nullptr;
    }
    auto* k = new (std::nothrow) stream_cookie;
    if (!k) {
        errno = ENOMEM;
        return nullptr;
    }
    k->fd = files_open(path, how);
    if (k->fd < 0) {
        int err = errno;
        delete k;
        errno = err;
        return nullptr;
    }
    k->text = std::strchr(mode, 'b') == nullptr;
    k->pos = k->len = 0;
    cookie_io_functions_t io = {cookie_read, cookie_write, cookie_seek, cookie_close};
    char host_mode[4] = {mode[0], plus ? '+' : '\0', '\0', '\0'};
    FILE* f = fopencookie(k, host_mode, io);
    if (!f) {
        int err = errno;
        sys_close(k->fd);
        delete k;
        errno = err;
    }
    return f;
}

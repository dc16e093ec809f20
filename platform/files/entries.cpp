// Entries as Windows treats them: status with attributes, remove (never a
// directory, never a read-only file), rename (never over an existing
// entry), directory creation, and opening a file by its system path.
#include "platform/files/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/base.h"

using namespace files_internal;

static int fail(int err) {
    errno = err;
    return files_error_code(err);
}

int files_internal::entry_of(const char* host, std::string_view name, files_entry* out) {
    *out = files_entry{};
    ks_copy(out->name, name);
    struct stat st;
    if (stat(host, &st) != 0) {
        int err = errno;
        // A link that points nowhere is still an entry, of no usual kind.
        if (err != ENOENT || lstat(host, &st) != 0) return fail(err);
    }
    if (S_ISDIR(st.st_mode))
        out->attributes |= FA_DIRECTORY;
    else if (!S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))
        out->attributes |= FA_SYSTEM;
    if (name.size() > 0 && name[0] == '.' && name != "." && name != "..") out->attributes |= FA_HIDDEN;
    // Judged by the mode, not by access(): root may write anything.
    if ((st.st_mode & S_IWUSR) == 0) out->attributes |= FA_READONLY;
    out->write_time = static_cast<int64_t>(st.st_mtime);
    out->size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
    return FL_OK;
}

// The last component of a host path ("" for "/").
static std::string_view base_name(const host_buf& h) {
    std::string_view s(h.s, h.n);
    while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
    size_t slash = s.rfind('/');
    if (slash == std::string_view::npos) return s;
    return s.substr(slash + 1);
}

int files_stat(const char* path, files_entry* out) {
    host_buf h;
    int rc = map_path(path, &h);
    if (rc != FL_OK) return rc;
    if (sys_fault_hit("stat")) return files_error_code(errno);
    return entry_of(h.s, base_name(h), out);
}

int files_remove(const char* path) {
    host_buf h;
    int rc = map_path(path, &h);
    if (rc != FL_OK) return rc;
    if (sys_fault_hit("unlink")) return files_error_code(errno);
    struct stat st;
    if (lstat(h.s, &st) != 0) return files_error_code(errno);
    if (S_ISDIR(st.st_mode)) return fail(EACCES);
    if (S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0) return fail(EACCES);
    if (unlink(h.s) != 0) return files_error_code(errno);
    return FL_OK;
}

int files_rename(const char* from, const char* to) {
    host_buf a, b;
    int rc = map_path(from, &a);
    if (rc != FL_OK) return rc;
    rc = map_path(to, &b);
    if (rc != FL_OK) return rc;
    if (sys_fault_hit("rename")) return files_error_code(errno);
    if (renameat2(AT_FDCWD, a.s, AT_FDCWD, b.s, RENAME_NOREPLACE) == 0) return FL_OK;
    if (errno != EINVAL && errno != ENOSYS) return files_error_code(errno);
    // A file system without the no-replace rename: check, then rename.
    struct stat st;
    if (lstat(b.s, &st) == 0) return fail(EEXIST);
    if (rename(a.s, b.s) != 0) return files_error_code(errno);
    return FL_OK;
}

int files_mkdir(const char* path) {
    host_buf h;
    int rc = map_path(path, &h);
    if (rc != FL_OK) return rc;
    if (sys_fault_hit("mkdir")) return files_error_code(errno);
    if (mkdir(h.s, 0777) != 0) return files_error_code(errno);
    return FL_OK;
}

int files_open(const char* path, int how) {
    host_buf h;
    int rc = map_path(path, &h);
    if (rc != FL_OK) {
        errno = rc == FL_TOOLONG ? ENAMETOOLONG : EINVAL;
        return -1;
    }
    int flags = (how & FO_WRITE) ? ((how & FO_READ) ? O_RDWR : O_WRONLY) : O_RDONLY;
    if (how & FO_CREATE) flags |= O_CREAT;
    if (how & FO_TRUNC) flags |= O_TRUNC;
    if (how & FO_APPEND) flags |= O_APPEND;
    if (how & FO_EXCL) flags |= O_EXCL;
    int fd = sys_open(h.s, flags, 0666);
    if (fd < 0) return -1;
    // The host opens a directory for reading; Windows does not.
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        sys_close(fd);
        errno = EISDIR;
        return -1;
    }
    return fd;
}

int files_fd::reset() {
    int rc = 0;
    if (fd_ >= 0) rc = sys_close(fd_);
    fd_ = -1;
    return rc;
}

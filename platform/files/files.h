// Files as a Windows node sees them, on a Linux host.  Paths inside the
// system are Windows paths (drive letter, backslashes, any letter case);
// this layer maps one to a host path only when a file is opened, searched,
// created or removed:
//
//   - KSDRIVES maps drive letters to host directories ("C=/,D=/srv/d");
//     a letter not listed maps to "/".  Backslashes become "/".  A path
//     without a drive is taken as the host takes it (relative to the
//     current directory).  "\\node\..." names another node: not local.
//   - A component that does not exist with its exact spelling is matched
//     regardless of case (exact spelling first; among several, the first
//     in sorted order), so configurations written for Windows work.
//
// Every host call here asks sys_fault_hit() first, under the names
// "open", "read", "write", "stat", "opendir", "unlink", "rename", "mkdir",
// "statvfs", "getcwd", so that tests can make any of them fail.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>

// ---------------------------------------------------------------------------
// Result codes of this layer.  errno keeps the host's reason as well.
enum : int {
    FL_OK = 0,
    FL_NOTFOUND = 1,   // no such file or directory; a search matched nothing
    FL_EXISTS = 2,     // the target exists already (mkdir, rename)
    FL_DENIED = 3,     // read-only, permission refused, remove of a directory
    FL_ISDIR = 4,      // a directory where a file was needed
    FL_NOTDIR = 5,     // a path component is not a directory
    FL_NOSPACE = 6,    // the file system is full
    FL_TOOLONG = 7,    // the path does not fit (host path or caller's buffer)
    FL_REMOTE = 8,     // the path names another node, not a local file
    FL_NOMORE = 9,     // the directory search has no further entry
    FL_NOMEM = 10,     // memory exhausted
    FL_IO = 11,        // any other host failure
    FL_BADARG = 12,    // null or empty path
};

// A short text for a result code ("unknown result" out of range).
const char* files_result_text(int code);
// The result code of a host errno value.
int files_error_code(int err);

// ---------------------------------------------------------------------------
// Attribute bits, as Windows reports them.
constexpr uint32_t FA_READONLY = 0x01;   // mode has no owner write bit
constexpr uint32_t FA_HIDDEN = 0x02;     // name starts with "." (not "."/"..")
constexpr uint32_t FA_SYSTEM = 0x04;     // neither file nor directory
constexpr uint32_t FA_VOLUME = 0x08;     // volume label (never on this host)
constexpr uint32_t FA_DIRECTORY = 0x10;
constexpr uint32_t FA_NOT_PLAIN = 0x1E;  // any of these: not a plain file

constexpr size_t FILES_NAME_MAX = 260;   // 259 characters + NUL
constexpr size_t FILES_HOST_MAX = 4096;  // a host path, NUL included

// One directory entry (or the entry a path names).
struct files_entry {
    uint32_t attributes;
    int64_t write_time;          // last write, seconds since 1970 UTC
    uint64_t size;
    char name[FILES_NAME_MAX];   // the name on disk, no directory part
};

// ---------------------------------------------------------------------------
// Path mapping.

// 1 when the text begins with two separators (a network path).
int files_is_remote(const char* path);
// Maps a Windows path to the host path of an existing file, resolving the
// letter case of every component that exists; components that do not
// exist keep their spelling.  FL_OK, FL_REMOTE, FL_TOOLONG or FL_BADARG.
[[nodiscard]] int files_host_path(const char* path, char* out, size_t size);
// The current directory in Windows form ("C:\work\x"), through the drive
// whose host directory holds it (the longest match; else a letter not
// listed, which maps to "/").
[[nodiscard]] int files_getcwd(char* out, size_t size);

// The host directory of a drive that KSDRIVES lists, its symbolic links
// resolved, into out.  FL_NOTFOUND when the letter is not listed.
[[nodiscard]] int files_drive_root(char letter, char* out, size_t size);
// The host path of a Windows path with the symbolic links of every
// existing component resolved; components that do not exist follow as
// they are.  FL_DENIED for a link that leads nowhere (what it names
// cannot be told).  For confining paths to a drive's directory.
[[nodiscard]] int files_real_path(const char* path, char* out, size_t size);

// ---------------------------------------------------------------------------
// Opening files.

// How to open (combine with |).
enum : int {
    FO_READ = 0x01,
    FO_WRITE = 0x02,
    FO_CREATE = 0x04,    // create when missing (read and write permission)
    FO_TRUNC = 0x08,
    FO_APPEND = 0x10,
    FO_EXCL = 0x20,      // fail when it exists
};

// A descriptor for sys_read / sys_write / sys_close, or -1 with errno set
// (EISDIR when the path is a directory, EINVAL for a network path).
int files_open(const char* path, int how);

// A stream with the modes of fopen ("r", "rb", "w", "ab", "r+", ...).
// As on Windows, a mode without "b" reads as text: CR LF arrives as LF.
// Writing is never translated.  Reads and writes go through sys_read and
// sys_write.  Null with errno set on failure.
FILE* files_fopen(const char* path, const char* mode);

// Owns a descriptor from files_open.
class files_fd {
public:
    files_fd() = default;
    explicit files_fd(int fd) : fd_(fd) {}
    ~files_fd() { reset(); }
    files_fd(const files_fd&) = delete;
    files_fd& operator=(const files_fd&) = delete;
    files_fd(files_fd&& o) noexcept : fd_(o.release()) {}
    files_fd& operator=(files_fd&& o) noexcept {
        if (this != &o) { reset(); fd_ = o.release(); }
        return *this;
    }
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    int release() { int f = fd_; fd_ = -1; return f; }
    int reset();  // closes; the result of the close (0 when none was open)

private:
    int fd_ = -1;
};

struct files_fclose {
    void operator()(FILE* f) const { if (f) std::fclose(f); }
};
using files_stream = std::unique_ptr<FILE, files_fclose>;

// ---------------------------------------------------------------------------
// Entries.

// The entry a path names (following a symbolic link; a broken link is a
// system entry).  FL_OK, FL_NOTFOUND, FL_REMOTE, ...
[[nodiscard]] int files_stat(const char* path, files_entry* out);
// Removes a file as Windows does: a directory or a read-only file is
// refused (FL_DENIED, errno EACCES).
[[nodiscard]] int files_remove(const char* path);
// Renames a file or directory; refused when the destination exists
// (FL_EXISTS, errno EEXIST).
[[nodiscard]] int files_rename(const char* from, const char* to);
// Creates one directory (its parent must exist).  FL_EXISTS when it does.
[[nodiscard]] int files_mkdir(const char* path);

// ---------------------------------------------------------------------------
// Directory search.
//
// The pattern's last component is matched regardless of case: "*" any run,
// "?" one character, "*.*" every name.  A wildcard search returns "." and
// ".." first, except in a drive root; a name without wildcards finds that
// one entry.  The entries come sorted regardless of case, so results are
// the same on every file system.  The directory is read whole when the
// search starts.

struct files_search;  // opaque

// Starts a search and fills the first entry.  FL_NOTFOUND when nothing
// matches (or the directory does not exist), FL_REMOTE, FL_NOMEM, FL_IO.
[[nodiscard]] int files_find_first(const char* pattern, files_search** search, files_entry* first);
// FL_OK with the next entry, or FL_NOMORE.
[[nodiscard]] int files_find_next(files_search* search, files_entry* next);
void files_find_close(files_search* search);  // null is ignored

// The match used by the search (1 = matches), regardless of case.
int files_wild_match(const char* pattern, const char* name);

// ---------------------------------------------------------------------------
// Free space of a drive: the file system of the drive's host directory.
struct files_space {
    uint64_t free_bytes;       // available to this user
    uint64_t free_clusters;    // free_bytes / cluster_bytes
    uint32_t cluster_bytes;    // the file system's fragment size
    uint32_t sector_bytes;     // 512 by convention
    uint64_t total_bytes;
};
// letter: 'A' ... 'Z' (either case).
[[nodiscard]] int files_drive_space(char letter, files_space* out);

// ---------------------------------------------------------------------------
// Times.
struct files_time {
    int year;     // e.g. 2024
    int month;    // 1 ... 12
    int day;      // 1 ... 31
    int hour;     // 0 ... 23
    int minute;
    int second;
};
// A write time (seconds since 1970 UTC) in local time.  FL_OK or FL_IO.
[[nodiscard]] int files_local_time(int64_t when, files_time* out);

// ---------------------------------------------------------------------------
// Shared by the modules of this layer (the other layers need none of it).

namespace files_internal {

// A host path being built in a fixed buffer; cut is set when it overflowed.
struct host_buf {
    char s[FILES_HOST_MAX];
    size_t n;
    bool cut;
    void clear() { s[0] = '\0'; n = 0; cut = false; }
    void add(std::string_view t);
    void add_component(std::string_view name);  // "/" between when needed
};

// The host directory of a drive letter ("/" when not listed in KSDRIVES),
// without a trailing "/" unless it is "/" itself.  listed tells whether
// KSDRIVES names the letter.
void drive_host_dir(char letter, host_buf* out, bool* listed);
// 1 when c is a path separator of the system ("\" or "/").
inline bool is_sep(char c) { return c == '\\' || c == '/'; }
inline bool has_drive(const char* p) {
    return ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':';
}
// Sort order of directory entries: regardless of case, then by bytes.
int name_order(const char* a, const char* b);
// 1 when both names are equal regardless of (ASCII) case.
bool name_equal_nocase(std::string_view a, std::string_view b);
// Maps a path into out (see files_host_path).
int map_path(const char* path, host_buf* out);
// An entry from the host status of host (following links; a broken link
// is a system entry).  FL_OK or the code of errno.
int entry_of(const char* host, std::string_view name, files_entry* out);

}  // namespace files_internal

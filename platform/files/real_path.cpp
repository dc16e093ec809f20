// Where a path really leads: the host directory of a listed drive and the
// host path of a Windows path with its symbolic links resolved, so that a
// server can confine the paths of its callers to the drives it exports.
#include "platform/files/files.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "platform/base/base.h"

using namespace files_internal;

int files_drive_root(char letter, char* out, size_t size) {
    if (size > 0) out[0] = '\0';
    host_buf d;
    bool listed;
    drive_host_dir(letter, &d, &listed);
    if (!listed) return FL_NOTFOUND;
    if (sys_fault_hit("realpath")) return files_error_code(errno);
    char real[PATH_MAX];
    if (!realpath(d.s, real)) return files_error_code(errno);
    return ks_strlcpy(out, real, size) < size ? FL_OK : FL_TOOLONG;
}

int files_real_path(const char* path, char* out, size_t size) {
    if (size > 0) out[0] = '\0';
    host_buf h;
    int rc = map_path(path, &h);
    if (rc != FL_OK) return rc;
    if (sys_fault_hit("realpath")) return files_error_code(errno);
    // The longest prefix that exists is resolved; the rest (no ".." left
    // in it after the mapping) is appended as it is.
    size_t cut = h.n;
    while (cut > 0 && h.s[cut - 1] == '/' && cut > 1) --cut;
    char real[PATH_MAX];
    for (;;) {
        char prefix[FILES_HOST_MAX];
        ks_strlcpy(prefix, std::string_view(h.s, cut), sizeof prefix);
        if (realpath(cut > 0 ? prefix : ".", real)) break;
        int err = errno;
        if ((err != ENOENT && err != ENOTDIR) || cut == 0) return files_error_code(err);
        struct stat st;
        if (cut > 0 && lstat(prefix, &st) == 0 && S_ISLNK(st.st_mode)) return FL_DENIED;
        while (cut > 0 && h.s[cut - 1] != '/') --cut;   // drop the last component
        while (cut > 1 && h.s[cut - 1] == '/') --cut;   // and its separator
    }
    host_buf r;
    r.clear();
    r.add(real);
    std::string_view rest(h.s + cut, h.n - cut);
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    if (!rest.empty()) r.add_component(rest);
    if (r.cut || ks_strlcpy(out, std::string_view(r.s, r.n), size) >= size) {
        if (size > 0) out[0] = '\0';
        return FL_TOOLONG;
    }
    return FL_OK;
}

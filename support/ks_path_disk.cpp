// Path records on the disk: ks_path_mkdir (a directory with every missing
// parent), ks_path_stat (what kind of entry the path names) and
// ks_path_fopen (a stream on it).
#include "support/support.h"

#include <cerrno>
#include <cstring>

#include "platform/base/base.h"
#include "platform/files/files.h"

// The system form into buf[PATH_SYS_MAX]; false when it does not fit.
static bool sys_form(const norm_path* np, char* buf, bool with_file) {
    norm_path tmp = *np;
    if (!with_file) tmp.file[0] = '\0';
    if (!ks_path_sys(&tmp, buf, PATH_SYS_MAX)) return false;
    return std::strlen(buf) < PATH_SYS_MAX - 1;
}

static bool is_sep(char c) { return c == '\\' || c == '/'; }

int ks_path_mkdir(const norm_path* np) {
    char sys[PATH_SYS_MAX];
    if (!path_live(np) || !sys_form(np, sys, false)) return -1;
    if (!sys[0]) return 0;  // the current directory
    char* p = sys;
    bool ignore = false;
    if (is_sep(p[0]) && is_sep(p[1])) {
        // The levels of a share may be refused: only the last one counts.
        p = std::strchr(p + 2, '\\');
        if (!p) return -1;
        ignore = true;
        ++p;
    } else {
        if (((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':') p += 2;
        if (is_sep(*p)) ++p;
    }
    for (char* q = std::strchr(p, '\\'); q; q = std::strchr(q + 1, '\\')) {
        *q = '\0';
        int rc = files_mkdir(sys);
        *q = '\\';
        if (rc != FL_OK && rc != FL_EXISTS && !ignore) return -1;
    }
    int rc = files_mkdir(sys);
    return rc == FL_OK || rc == FL_EXISTS ? 0 : -1;
}

int ks_path_stat(norm_path* np) {
    if (!path_live(np)) return PATH_STAT_NONE;
    char sys[PATH_SYS_MAX];
    files_entry e;
    int result;
    if (!sys_form(np, sys, true) || !sys[0] || files_stat(sys, &e) != FL_OK)
        result = PATH_STAT_NONE;
    else if (e.attributes & (FA_DIRECTORY | FA_HIDDEN | FA_SYSTEM))
        result = PATH_STAT_DIR;
    else if (e.attributes & FA_READONLY)
        result = PATH_STAT_READONLY;
    else
        result = PATH_STAT_FILE;
    np->type = result;
    return result;
}

FILE* ks_path_fopen(const norm_path* np, const char* mode) {
    char sys[PATH_SYS_MAX];
    if (!path_live(np) || !sys_form(np, sys, true)) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    return files_fopen(sys, mode);
}

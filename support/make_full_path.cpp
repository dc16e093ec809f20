// make_full_path: the system form of a relative text taken below a base
// directory (or the current directory).
#include "support/support.h"

#include <cstring>

#include "platform/base/base.h"

// The base as a record: the directory given (completed against the
// current directory when it is itself relative), or the current one.
static norm_path* base_dir(const char* base) {
    if (!base) return ks_path_cwd(nullptr);
    norm_path* b = ks_path_set_dir(nullptr, base);
    if (!b || b->dir[0] == '/' || b->device[0]) return b;
    norm_path* c = ks_path_cwd(nullptr);
    if (!c) return b;
    ks_path_merge(c, b);
    ks_path_free(b);
    return c;
}

int make_full_path(char* out, const char* base, const char* rel) {
    constexpr size_t OUT_SIZE = 128;  // 127 characters + NUL
    norm_path_ptr r(ks_path_norm(nullptr, rel));
    if (!r) {
        ks_strlcpy(out, rel ? rel : "", OUT_SIZE);
        return -1;
    }
    norm_path_ptr full;
    const norm_path* use = r.get();
    if (r->dir[0] != '/' && !r->device[0]) {
        full.reset(base_dir(base));
        if (full) {
            ks_path_merge(full.get(), r.get());
            use = full.get();
        }
    }
    char sys[PATH_SYS_MAX];
    if (!ks_path_sys(use, sys, sizeof sys)) {
        ks_strlcpy(out, rel ? rel : "", OUT_SIZE);
        return -1;
    }
    return ks_strlcpy(out, sys, OUT_SIZE) < OUT_SIZE ? 0 : -1;
}

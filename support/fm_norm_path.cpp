// fm_norm_path: a command's local path turned, in place, into its system
// form; refused when that form does not fit the caller's field.
#include "support/support.h"

#include <cstring>
#include <memory>
#include <new>

#include "platform/base/base.h"
#include "task/task.h"

int fm_norm_path(char* path, size_t size) {
    if (!path || size == 0) return -1;
    norm_path_ptr np(ks_path_alloc());
    if (!np) {
        TRACE(1, "ks_path_alloc FAIL\n");
        return -1;
    }
    if (!ks_path_norm(np.get(), path)) {
        TRACE(1, "ks_path_norm FAIL\n");
        return -1;
    }
    // Room for the longest system form, so that one too long for the
    // caller is seen rather than cut.
    std::unique_ptr<char[]> sys(new (std::nothrow) char[PATH_SYS_MAX]);
    if (!sys) return -1;
    if (!ks_path_sys(np.get(), sys.get(), PATH_SYS_MAX)) {
        TRACE(1, "ks_path_sys FAIL\n");
        return -1;
    }
    if (Task_levels['D' - 'A' + 1] >= 10) {
        TRACE(10, "np->node:<%s>,", np->node);
        TRACE(10, " np->device:<%s>,", np->device);
        TRACE(10, " np->dir:<%s>,", np->dir);
        TRACE(10, " np->file:<%s>\n", np->file);
        TRACE(10, " np->wild:<%s>,", np->wild);
        TRACE(10, " np->version:<%s>,", np->version);
        TRACE(10, " np->verwild:<%s>\n", np->verwild);
        TRACE(10, "np->dt:<%d>,", static_cast<int>(np->dt));
        TRACE(10, " np->size:<%d>,", static_cast<int>(np->size));
        TRACE(10, " np->type:<%d>,", static_cast<int>(np->type));
        TRACE(10, " np->magic:<%d>\n", static_cast<int>(np->magic));
        TRACE(10, "Original input  path:<%s>\n", path);
        TRACE(10, "System specific path:<%s>\n", sys.get());
    }
    if (std::strlen(sys.get()) >= size) {
        TRACE(1, "System specific path too long for its field:<%s>\n", sys.get());
        return -1;
    }
    ks_strlcpy(path, sys.get(), size);
    return 0;
}

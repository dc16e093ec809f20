// fm_task_file_path: a file in the task's own tree under the application
// directory, KSAPP/KSNAME/KSDOMAIN/KSUSER/subdir/file, creating the
// directories on the way.
#include "support/support.h"

#include <cstring>

#include "platform/base/base.h"
#include "platform/kernel/kernel.h"
#include "task/task.h"

int fm_task_file_path(char* out, const char* subdir, const char* file) {
    constexpr size_t OUT_SIZE = 256;  // 255 characters + NUL
    constexpr int VALUE_SIZE = 128;
    if (!out) return -1;
    out[0] = '\0';
    static const char* const keys[] = {"KSAPP", "KSNAME", "KSDOMAIN", "KSUSER"};
    char values[4][VALUE_SIZE];
    for (int i = 0; i < 4; ++i) {
        // Without one of them the file would land somewhere unexpected:
        // create nothing and fail.
        if (!kernel_get_env(keys[i], values[i], VALUE_SIZE) || !values[i][0]) {
            TRACE(1, "fm_task_file_path: no runtime value %s\n", keys[i]);
            return -1;
        }
    }
    norm_path_ptr np(ks_path_set_dir(nullptr, values[0]));
    if (!np) return -1;
    const char* levels[] = {values[1], values[2], values[3], subdir ? subdir : ""};
    for (const char* level : levels) {
        ks_path_add_dir(np.get(), level);
        (void)ks_path_mkdir(np.get());  // a failure shows when the file is opened
    }
    ks_path_set_file(np.get(), file ? file : "");
    char sys[PATH_SYS_MAX];
    if (!ks_path_sys(np.get(), sys, sizeof sys)) return -1;
    if (ks_strlcpy(out, sys, OUT_SIZE) >= OUT_SIZE) {
        TRACE(1, "fm_task_file_path: path too long:<%s>\n", sys);
        out[0] = '\0';
        return -1;
    }
    return 0;
}

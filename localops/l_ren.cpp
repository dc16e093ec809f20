// l_ren: renames one local file.  As on a Windows node the rename fails
// when the new name exists already.  Only the result tells the outcome.
#include "localops/localops.h"

#include "task/task.h"

#include <cerrno>

int l_ren(const char* from, const char* to) {
    int rc = files_rename(from, to);
    if (rc != FL_OK) {
        TRACE(3, "rename <%s> to <%s> failed: %s, errno %d\n", from, to, files_result_text(rc), errno);
        return LOP_CANTOPEN;
    }
    return LOP_OK;
}

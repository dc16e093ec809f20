// l_del: deletes one local file, or every file a wildcard path matches.
// Directories are never removed; in a wildcard delete they are passed over
// silently.  Only the result tells the outcome; the trace names the files
// that failed.
#include "localops/localops.h"

#include "platform/base/base.h"
#include "task/task.h"

#include <cerrno>
#include <cstring>

namespace {

int del_single(const char* path) {
    int rc = files_remove(path);
    int err = rc == FL_OK ? 0 : errno;
    int result = rc == FL_OK ? LOP_OK : rc == FL_NOTFOUND ? LOP_NOMATCH : LOP_WRITEFAIL;
    TRACE(3, "delete single file returns %d, errno %d\n", result, err);
    return result;
}

}  // namespace

int isdir(const char* path) {
    files_entry e;
    return files_stat(path, &e) == FL_OK && (e.attributes & FA_DIRECTORY) ? 1 : 0;
}

void dir_prefix(const char* path, char* out, size_t size) {
    size_t end = 0;
    for (size_t i = 0; path[i]; ++i)
        if (std::strchr(":\\/]", path[i])) end = i + 1;
    ks_strlcpy(out, std::string_view(path, end), size);
}

int l_del(const char* path) {
    if (!has_wild(path)) return del_single(path);

    char prefix[LOP_PATH_MAX];
    dir_prefix(path, prefix, sizeof prefix);
    find_ptr fs(find_first(path));
    if (!fs) {
        TRACE(1, "opendir on <%s> failed, returning %d\n", path, LOP_NOMATCH);
        return LOP_NOMATCH;
    }
    int handled = 0;    // files deleted or failed for real
    int errors = 0;
    do {
        char full[LOP_PATH_MAX];
        size_t plen = std::strlen(prefix);
        std::memcpy(full, prefix, plen);
        ks_strlcpy(full + plen, fs->name, sizeof full - plen);
        int rc = files_remove(full);
        TRACE(5, "error from remove of <%s> = %d\n", full, rc == FL_OK ? 0 : -1);
        if (rc == FL_OK) {
            ++handled;
        } else if (isdir(full)) {
            TRACE(5, "isdir on <%s> is TRUE, OK to get error\n", full);
        } else {
            TRACE(5, "isdir on <%s> is FALSE, it's a real error\n", full);
            ++handled;
            ++errors;
        }
    } while (find_next(fs.get()) == 0);
    fs.reset();
    TRACE(3, "l_del final rv =  %d\n", errors);
    if (handled == 0) {
        TRACE(3, "No files were in the directory\n");
        return LOP_NOMATCH;
    }
    return errors ? LOP_WRITEFAIL : LOP_OK;
}

// Result codes of the files layer: their texts and the mapping from errno.
#include "platform/files/files.h"

#include <cerrno>

namespace {

const char* const Result_texts[] = {
    "ok",                       // FL_OK
    "not found",                // FL_NOTFOUND
    "already exists",           // FL_EXISTS
    "access denied",            // FL_DENIED
    "is a directory",           // FL_ISDIR
    "not a directory",          // FL_NOTDIR
    "no space left",            // FL_NOSPACE
    "path too long",            // FL_TOOLONG
    "names another node",       // FL_REMOTE
    "no more entries",          // FL_NOMORE
    "out of memory",            // FL_NOMEM
    "input/output error",       // FL_IO
    "bad argument",             // FL_BADARG
};

}  // namespace

const char* files_result_text(int code) {
    if (code < 0 || code >= static_cast<int>(sizeof Result_texts / sizeof Result_texts[0]))
        return "unknown result";
    return Result_texts[code];
}

int files_error_code(int err) {
    switch (err) {
    case 0: return FL_OK;
    case ENOENT: return FL_NOTFOUND;
    case EEXIST:
    case ENOTEMPTY: return FL_EXISTS;
    case EACCES:
    case EPERM:
    case EROFS: return FL_DENIED;
    case EISDIR: return FL_ISDIR;
    case ENOTDIR: return FL_NOTDIR;
    case ENOSPC:
    case EDQUOT: return FL_NOSPACE;
    case ENAMETOOLONG: return FL_TOOLONG;
    case ENOMEM: return FL_NOMEM;
    case EINVAL:
    case EFAULT: return FL_BADARG;
    default: return FL_IO;
    }
}

// l_type: a local file's contents, read as text, into the command's output
// file, then shown in the command's line tags.
#include "localops/localops.h"

#include "KSFMLib/ksfmlib.h"
#include "support/support.h"
#include "task/task.h"

#include <cstdio>

namespace {

// The file's text into the open output file.
int copy_text(const char* path) {
    files_stream in(files_fopen(path, "r"));
    if (!in) {
        fm_error(msg_text("ERROPEN"), path);
        return LOP_CANTOPEN;
    }
    for (;;) {
        size_t n = std::fread(Local_buf, 1, static_cast<size_t>(BUFSIZE), in.get());
        if (n == 0) break;
        if (tf_write(Local_buf, n) != 0) return LOP_WRITEFAIL;
    }
    if (std::ferror(in.get())) {
        fm_error(msg_text("FILEREAD"), path);
        return LOP_READFAIL;
    }
    return LOP_OK;
}

}  // namespace

int l_type(const char* path) {
    return tf_fill_and_show([path] { return copy_text(path); }, LOP_CANTCREATE);
}

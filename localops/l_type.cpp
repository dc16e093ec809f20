// l_type: a local file's contents, read as text, into the command's output
// file, then shown in the command's line tags.
#include "localops/localops.h"

#include "KSFMLib/ksfmlib.h"
#include "support/support.h"
#include "task/task.h"

#include <cstdio>

int l_type(const char* path) {
    int rc = LOP_OK;
    if (create_if_file() != 0) {
        fm_error(msg_text("ERRCREATE"), "");
        rc = LOP_CANTCREATE;
    } else {
        files_stream in(files_fopen(path, "r"));
        if (!in) {
            fm_error(msg_text("ERROPEN"), path);
            rc = LOP_CANTOPEN;
        } else {
            for (;;) {
                size_t n = std::fread(Local_buf, 1, static_cast<size_t>(BUFSIZE), in.get());
                if (n == 0) break;
                if (tf_write(Local_buf, n) != 0) {
                    rc = LOP_WRITEFAIL;
                    break;
                }
            }
            if (rc == LOP_OK && std::ferror(in.get())) {
                fm_error(msg_text("FILEREAD"), path);
                rc = LOP_READFAIL;
            }
        }
        tf_close();
    }
    int shown = show_cmd(Cmd_table.current);
    return rc != LOP_OK ? rc : shown;
}

// run_cmd: dispatch of one command to the front end of its code.
#include "task/task.h"

#include "support/support.h"

namespace {

using front_end = int (*)(cmd_args*);

// Indexed by command code.
const front_end Front_ends[CMD_COUNT] = {
    cmd_copy,   // CMD_COPY
    cmd_rename, // CMD_RENAME
    cmd_delete, // CMD_DELETE
    cmd_dir,    // CMD_DIR
    cmd_print,  // CMD_PRINT
    cmd_disk,   // CMD_DISK
    cmd_type,   // CMD_TYPE
};

}  // namespace

int run_cmd(cmd_args* args) {
    if (args->code < 0 || args->code >= CMD_COUNT) {
        fm_error(msg_text("INVCMD"), "");
        return CMD_INVALID;
    }
    return Front_ends[args->code](args);
}

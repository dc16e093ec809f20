// Stand-ins for the seven command front ends, linked after the library
// that holds the real ones: a real front end always wins over these (they
// are weak), and a program built without it reports every command as not
// available instead of pretending it ran.
#include "task/task.h"

#include "support/support.h"

namespace {

int not_available(const char* front_end) {
    fm_error(msg_text("NOFRONTEND"), front_end);
    return CMD_INVALID;
}

}  // namespace

__attribute__((weak)) int cmd_copy(cmd_args*) { return not_available("cmd_copy"); }
__attribute__((weak)) int cmd_rename(cmd_args*) { return not_available("cmd_rename"); }
__attribute__((weak)) int cmd_delete(cmd_args*) { return not_available("cmd_delete"); }
__attribute__((weak)) int cmd_dir(cmd_args*) { return not_available("cmd_dir"); }
__attribute__((weak)) int cmd_print(cmd_args*) { return not_available("cmd_print"); }
__attribute__((weak)) int cmd_disk(cmd_args*) { return not_available("cmd_disk"); }
__attribute__((weak)) int cmd_type(cmd_args*) { return not_available("cmd_type"); }

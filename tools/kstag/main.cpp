// kstag: create the tag file from definitions, read, write and watch tags,
// stop tasks and list them, from the shell.  The table of commands, the
// help, and the commands about the file and the tasks.
#include "tools/kstag/kstag.h"

#include "platform/base/base.h"
#include "platform/kernel/kernel.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>

namespace {

// Caps the size of the text read from the definitions file.
constexpr size_t DEFS_MAX = 16 * 1024 * 1024;  // a definitions file larger than this is a mistake

const char* const Help =
    "usage: kstag COMMAND [ARGS]   (the tag file is named by KSRTDB)\n"
    "\n"
    "  init DEFS              create (or recreate) the tag file from a definitions file\n"
    "  list                   every tag: name, type, reference, value\n"
    "  get NAME...            one line per tag: NAME=VALUE\n"
    "  set NAME VALUE         write a value (sets every task's change bit)\n"
    "  wait NAME [SECS]       block until the tag is written; exit 1 on time-out\n"
    "  stop TASK              ask every task of that name to terminate\n"
    "  tasks                  the registered tasks: id, name, pid, state, description\n"
    "\n"
    "Definitions, one statement a line, '#' at the start of a word begins a comment:\n"
    "  env NAME VALUE         runtime value KSAPP, KSNAME, KSDOMAIN or KSUSER\n"
    "  task NAME [status=TAG] [message=TAG]\n"
    "  tag NAME TYPE [VALUE]  TYPE: digital analog float message long none\n"
    "\n"
    "Exit codes: 0 done, 1 wait timed out, 2 failed (one line on standard error).\n";

int cmd_init(int, char** argv) {
    const char* path = std::getenv("KSRTDB");
    if (!path || !*path) return kstag_fail("KSRTDB is not set");
    int fd = sys_open(argv[0], O_RDONLY);
    if (fd < 0) return kstag_fail("cannot open %s", argv[0]);
    std::string text;
    char chunk[65536];
    ssize_t n;
    // Reading stops once the text passes DEFS_MAX; the check comes before each append, so the text
    // can overrun by at most one chunk, and the test below then refuses it.
    while ((n = sys_read(fd, chunk, sizeof chunk)) > 0 && text.size() <= DEFS_MAX)
        text.append(chunk, static_cast<size_t>(n));
    sys_close(fd);
    // n holds the last read's result, so a negative value means the loop ended on a read error.
    if (n < 0) return kstag_fail("cannot read %s", argv[0]);
    if (text.size() > DEFS_MAX) return kstag_fail("%s is too large", argv[0]);
    // The text is passed on through c_str(), so anything after an embedded NUL would be dropped
    // without notice; such a file is refused instead.
    if (text.find('\0') != std::string::npos) return kstag_fail("%s is not a text", argv[0]);
    char err[256];
    if (kernel_db_create(path, text.c_str(), err, sizeof err) != 0) return kstag_fail("%s: %s", argv[0], err);
    return KSTAG_OK;
}

int cmd_stop(int, char** argv) {
    // A negative result means the tag file could not be opened, zero means no task of that name
    // matched, and anything above zero counts as done.
    int n = kernel_request_term(argv[0]);
    if (n < 0) return kstag_fail("cannot open the tag file named by KSRTDB");
    if (n == 0) return kstag_fail("no task %s is registered", argv[0]);
    return KSTAG_OK;
}

int cmd_tasks(int, char**) {
    // Every slot up to KS_MAX_TASKS is tried; a zero result marks an empty slot, and a negative
    // one ends the listing.
    for (int i = 0; i < KS_MAX_TASKS; ++i) {
        kernel_task_entry e;
        int r = kernel_task_at(i, &e);
        if (r < 0) return kstag_fail("cannot open the tag file named by KSRTDB");
        if (r == 0) continue;
        // A task that is not alive shows as dead whatever its term flag is; an alive task with
        // term set shows as stopping.
        const char* state = !e.alive ? "dead" : e.term ? "stopping" : "running";
        // The id goes through uint16_t, so a negative id prints as four hex digits rather than a
        // sign-extended value.
        std::printf("0x%04X %-16s %8d %-8s %s\n", static_cast<unsigned>(static_cast<uint16_t>(e.id)), e.name,
                    static_cast<int>(e.pid), state, e.description);
    }
    return KSTAG_OK;
}

// main checks min_args and max_args before calling run, so handlers such as cmd_init read argv[0]
// without checking argc.
struct command {
    const char* name;
    int min_args;
    int max_args;  // -1: any number
    int (*run)(int argc, char** argv);
};

const command Commands[] = {
    {"init", 1, 1, cmd_init}, {"list", 0, 0, cmd_list}, {"get", 1, -1, cmd_get},   {"set", 2, 2, cmd_set},
    {"wait", 1, 2, cmd_wait}, {"stop", 1, 1, cmd_stop}, {"tasks", 0, 0, cmd_tasks},
};

}  // namespace

// The text is cut to 511 characters by vsnprintf; the return value lets callers write "return
// kstag_fail(...)".
int kstag_fail(const char* format, ...) {
    char line[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    std::fprintf(stderr, "kstag: %s\n", line);
    return KSTAG_FAIL;
}

int main(int argc, char** argv) {
    if (argc < 2) return kstag_fail("no command (kstag --help lists them)");
    const char* name = argv[1];
    // The help words are handled here, ahead of Commands, and take any arguments.
    if (!std::strcmp(name, "--help") || !std::strcmp(name, "-h") || !std::strcmp(name, "help")) {
        std::fputs(Help, stdout);
        return KSTAG_OK;
    }
    for (const command& c : Commands) {
        if (std::strcmp(c.name, name) != 0) continue;
        int n = argc - 2;
        // For example "wait x" gives n = 1, within 1 to 2, and "get" accepts any count of one or
        // more because its max_args is -1.
        if (n < c.min_args || (c.max_args >= 0 && n > c.max_args))
            return kstag_fail("%s: wrong number of arguments (kstag --help)", name);
        int r = c.run(n, argv + 2);
        // A failed flush of standard output turns the handler's result into KSTAG_FAIL, so output
        // lost on a full disk or closed pipe is not reported as success.
        return std::fflush(stdout) == 0 ? r : kstag_fail("cannot write the output");
    }
    return kstag_fail("unknown command %s (kstag --help lists them)", name);
}

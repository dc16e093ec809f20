// fcmain: the task's main routine.  Start-up in a fixed order (options,
// catalogue, registration, log file, network, command table), then passes
// of the watch loop until the kernel asks the task to end.
#include "task/task.h"

#include "KSFMLib/ksfmlib.h"
#include "platform/base/base.h"
#include "support/support.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr int LOG_PATH = 128;   // log path, at most 127 characters

// The log only when asked for and something would be traced.
bool log_wanted() { return Fm_opts.log && (Task_levels[0] > 0 || Net_levels[0] > 0); }

}  // namespace

int fm_log_path(const char* app_dir, char* out, size_t size) {
    out[0] = '\0';
    norm_path_ptr g(ks_path_alloc());
    if (!g) return -1;
    ks_path_set_dir(g.get(), app_dir);
    // A variable that is not set adds no level: the log then lies one
    // level higher rather than in a directory named after nothing.
    static const char* const levels[] = {"KSNAME", "KSDOMAIN", "KSUSER"};
    for (const char* name : levels) {
        char value[NODE_MAX];
        if (ks_getenv(name, value, sizeof value) && value[0]) ks_path_add_dir(g.get(), value);
    }
    ks_path_add_dir(g.get(), "log");
    (void)ks_path_mkdir(g.get());
    char date[8];
    date_text(date, sizeof date, 6);
    char file[16];
    std::snprintf(file, sizeof file, "fm%.6s.log", date);
    ks_path_set_file(g.get(), file);
    char path[LOG_PATH];
    if (!ks_path_sys(g.get(), path, sizeof path)) return -1;
    ks_strlcpy(out, path, size);
    return 0;
}

void fcmain(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) fm_options(argv[i]);

    (void)msg_init("KSFM");

    Task.id = kernel_init_task("KSFM", "Kestrane File Manager");
    if (Task.id < 0) {
        char text[FM_MSG_CAPACITY];
        msg_format(text, sizeof text, "INITFAIL", "d", static_cast<int>(Task.id));
        std::fputs(text, stdout);
        std::fflush(stdout);
        std::exit(0);
    }
    (void)kernel_get_task_info(Task.id, &Task.info);
    Task.app_dir = Task.info.app_dir;
    Task.status_tag = Task.info.status_tag;
    Task.message_tag = Task.info.message_tag;

    if (log_wanted()) {
        char path[LOG_PATH];
        if (fm_log_path(Task.app_dir, path, sizeof path) == 0) trace_open(path);
    }
    TRACE(10, "fcmain: ksfm's log in :<%s>\n", trace_path());

    init_net("FMC", 1);
    init_ct();

    fm_message(msg_text("RUNNING"));
    fm_status(TASK_RUNNING);

    while (kernel_test_term(Task.id) == 0) chkcmd();
    fm_exit("shutdown");
}

// fcmain: the task's main routine.  Start-up in a fixed order (options,
// catalogue, registration, log file, network, command table), then passes
// of the watch loop until the kernel asks the task to end.  The option
// scan: each option is a minus sign, a letter and, where it takes one, a
// number right after the letter; several options may share one argument
// when blanks separate them.
#include "task/task.h"

#include "KSFMLib/ksfmlib.h"
#include "platform/base/base.h"
#include "support/support.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

fm_option_values Fm_opts;

namespace {

constexpr int LOG_PATH = 128;   // log path, at most 127 characters

// The log only when asked for and something would be traced.
bool log_wanted() { return Fm_opts.log && (Task_levels[0] > 0 || Net_levels[0] > 0); }

// The option's number, read like atoi: leading blanks skipped, digits up
// to the first non-digit, 0 when there are none.
int option_value(const char* s) {
    while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\v' || *s == '\f' || *s == '\r') ++s;
    bool neg = false;
    if (*s == '-' || *s == '+') neg = *s++ == '-';
    long v = 0;
    while (std::isdigit(static_cast<unsigned char>(*s)) && v < 100000000) v = v * 10 + (*s++ - '0');
    return static_cast<int>(neg ? -v : v);
}

void set_levels(int* levels, int v) {
    for (int i = 0; i < TRACE_LEVELS; ++i) levels[i] = v;
}

void opt_ack(const char* v) { Fm_opts.ack_timeout = option_value(v); }
void opt_names(const char*) { Fm_opts.names_unchanged = true; }
void opt_task_levels(const char* v) { set_levels(Task_levels, option_value(v)); }
void opt_source_prefix(const char*) { Trace_opts.source_prefix = true; }
void opt_login(const char* v) { Fm_opts.login_timeout = option_value(v); }
void opt_log(const char*) { Fm_opts.log = true; }
void opt_recv(const char* v) { Fm_opts.recv_timeout = option_value(v); }
void opt_checkpoint(const char* v) { Trace_opts.checkpoint_every = option_value(v); }
void opt_time_prefix(const char*) { Trace_opts.time_prefix = true; }
void opt_rotate(const char* v) { Trace_opts.rotate_every = option_value(v); }
void opt_net_levels(const char* v) { set_levels(Net_levels, option_value(v)); }

struct fm_option {
    char letter;
    void (*apply)(const char* value);  // value: the text after the letter
};

const fm_option Fm_option_table[] = {
    {'a', opt_ack},       {'c', opt_names},      {'d', opt_task_levels},
    {'f', opt_source_prefix}, {'g', opt_login},  {'l', opt_log},
    {'r', opt_recv},      {'s', opt_checkpoint}, {'t', opt_time_prefix},
    {'w', opt_rotate},    {'x', opt_net_levels},
};

}  // namespace

void fm_options(const char* arg) {
    if (!arg) return;
    const char* p = arg;
    while (*p) {
        if (*p != '-') {
            ++p;
            continue;
        }
        ++p;
        if (!*p) return;
        if (trace_option(p) == 1) return;  // a module option ends the argument
        char letter = *p++;
        for (const fm_option& o : Fm_option_table) {
            if (o.letter == letter) {
                o.apply(p);
                break;
            }
        }
        while (*p && *p != ' ') ++p;
    }
}

void fm_options_reset() { Fm_opts = fm_option_values{}; }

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
        size_t n = std::strlen(text);
        if (n == 0 || text[n - 1] != '\n') std::fputc('\n', stdout);
        std::fflush(stdout);
        // For the operator at a shell: the usual cause, named.
        const char* db = std::getenv("KSRTDB");
        std::fprintf(stderr, "ksfm: cannot register with the tag database %s%s\n", db && *db ? "" : "(KSRTDB is not set)",
                     db && *db ? db : "");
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

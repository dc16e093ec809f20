// fm_options: the command-line option scan.  Each option is a minus sign,
// a letter and, where it takes one, a number written right after the
// letter; several options may share one argument when blanks separate them.
#include "task/task.h"

#include <cctype>
#include <cstring>

fm_option_values Fm_opts;

namespace {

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

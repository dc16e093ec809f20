// Where the formatter takes its arguments from: the variable arguments of
// a ks_sprintf call, or an array of values of known kinds (msg_format).
#pragma once
#include <cstdarg>
#include <cstdint>

#include "support/support.h"

// One argument of a known kind: 'd' or 'c' int, 's' text, 'f' double.
struct fmt_arg {
    char kind;
    int32_t i;
    double f;
    const char* s;
};

struct fmt_args {
    va_list* list;         // a call's arguments, or null
    const fmt_arg* array;  // else these
    int count;
    int next;
};

// Formats format into out, taking each argument from args.  An array
// argument of another kind, or a missing one, counts as 0 or "".
void fmt_format(fmt_out& out, const char* format, fmt_args& args);

// The task core: start-up, options and shutdown, the task services every
// layer calls (messages, status, errors, allocation, fatal exit), the trace
// log, the command table and watch loop, and the output files and display
// window of DIR and TYPE.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

// ===========================================================================
// Trace log
//
// Each call site compares the level of its module with its own threshold
// before anything is formatted, records where it is, then calls fm_trace.
// Thresholds: 1 errors, 2 warnings, 3-5 notable events, 9-10 flow.

constexpr int TRACE_LEVELS = 27;  // entry 0, then modules A..Z
extern int Task_levels[TRACE_LEVELS];
extern int Net_levels[TRACE_LEVELS];

// Trace options (set by the option scan before anything runs).
struct trace_settings {
    bool source_prefix;   // -f
    bool time_prefix;     // -t
    int checkpoint_every; // -s: close and reopen for appending every n records
    int rotate_every;     // -w: rotate every n records
};
extern trace_settings Trace_opts;

// Module option "-Ln" / "-LNn" / "-Lnn" (text after the minus sign):
// 1 when taken, 0 when the text is no module option.
int trace_option(const char* text);

// Records the call site (file name without folder and extension, line).
void trace_source(const char* file, int line);
int fm_trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
int trace_open(const char* path);
void trace_reopen(const char* mode);
void trace_close();
const char* trace_path();   // "" when no log file is open
void trace_reset();         // levels, options and log back to the start state

#define KS_TRACE(levels, mod, threshold, ...)                      \
    do {                                                           \
        if ((levels)[(mod) - 'A' + 1] >= (threshold)) {            \
            trace_source(__FILE__, __LINE__);                      \
            fm_trace(__VA_ARGS__);                                 \
        }                                                          \
    } while (0)

// Task code and the protocol trace as module D of the task levels; the
// network layer as modules C, I, N, R, S of the network levels.
#define TRACE(threshold, ...) KS_TRACE(Task_levels, 'D', threshold, __VA_ARGS__)
#define NTRACE(mod, threshold, ...) KS_TRACE(Net_levels, mod, threshold, __VA_ARGS__)

// fm_trace: every diagnostic record goes to standard output and, when the
// log file is open, to the log, which can be checkpointed and rotated.
#include "task/task.h"

#include "platform/base/base.h"
#include "platform/files/files.h"

#include <cctype>
#include <cstdarg>
#include <cstring>
#include <ctime>

// trace_option stores the level for module letter A..Z in slot 1..26 and raises slot 0 to the
// largest level set so far. Slot 0 is never lowered: "C5" followed by "C0" leaves it at 5. Letters
// followed by N or n go to Net_levels instead.
int Task_levels[TRACE_LEVELS];
int Net_levels[TRACE_LEVELS];
trace_settings Trace_opts;

namespace {

struct trace_state {
    char source[32];     // module of the current call site
    long line;
    FILE* log;
    char path[257];      // log path, at most 256 characters
    int checkpoint_count;
    int rotate_count;
    bool first_rotation;
};

// first_rotation starts true, so the first rotation after startup or trace_reset backs the log up
// under the "000" name.
trace_state Trace = {{}, 0, nullptr, {}, 0, 0, true};

// Number after a module letter, read like atoi.
int option_number(const char* s) {
    while (*s == ' ' || *s == '\t') ++s;
    bool neg = false;
    // A '-' sets neg. A '+' is skipped and leaves neg false.
    if (*s == '-' || *s == '+') neg = *s++ == '-';
    long v = 0;
    while (std::isdigit(static_cast<unsigned char>(*s)) && v < 100000000) v = v * 10 + (*s++ - '0');
    return static_cast<int>(neg ? -v : v);
}

void write_prefixes(FILE* f) {
    if (Trace_opts.source_prefix) std::fprintf(f, "[%10.10s:%4.4ld] ", Trace.source, Trace.line);
    if (Trace_opts.time_prefix) {
        std::time_t now = std::time(nullptr);
        char buf[32];
        if (!ctime_r(&now, buf)) buf[0] = '\0';
        size_t n = std::strlen(buf);
        // ctime_r ends its text with a newline; removing it keeps the prefix and the record on one
        // line.
        if (n > 0 && buf[n - 1] == '\n') buf[n - 1] = '\0';
        std::fprintf(f, "[%s] ", buf);
    }
}

}  // namespace

int trace_option(const char* text) {
    // Only an uppercase first letter is accepted; anything else returns 0 and changes nothing.
    // "BN3" sets Net_levels[2] to 3, and "C5" sets Task_levels[3] to 5.
    if (!text || text[0] < 'A' || text[0] > 'Z') return 0;
    int slot = text[0] - 'A' + 1;
    if (text[1] == 'N' || text[1] == 'n') {
        int v = option_number(text + 2);
        Net_levels[slot] = v;
        if (v > Net_levels[0]) Net_levels[0] = v;
    } else {
        int v = option_number(text + 1);
        Task_levels[slot] = v;
        if (v > Task_levels[0]) Task_levels[0] = v;
    }
    return 1;
}

void trace_source(const char* file, int line) {
    const char* base = std::strrchr(file, '/');
    base = base ? base + 1 : file;
    const char* dot = std::strrchr(base, '.');
    // Only the last directory and the last extension are removed: "task/trace.cpp" becomes
    // "trace".
    size_t n = dot ? static_cast<size_t>(dot - base) : std::strlen(base);
    ks_copy(Trace.source, std::string_view(base, n));
    Trace.line = line;
}

int fm_trace(const char* format, ...) {
    write_prefixes(stdout);
    va_list ap;
    va_start(ap, format);
    std::vfprintf(stdout, format, ap);
    va_end(ap);
    int rc = std::fflush(stdout);
    if (!Trace.log) return rc;

    write_prefixes(Trace.log);
    // The list was used up by the write to stdout, so it must be started again before it is used
    // for the log.
    va_start(ap, format);
    std::vfprintf(Trace.log, format, ap);
    va_end(ap);
    ++Trace.checkpoint_count;
    ++Trace.rotate_count;
    // Each counter only triggers on an exact match. After the increment it is at least 1, so a
    // setting of zero or less never checkpoints or rotates.
    if (Trace.checkpoint_count == Trace_opts.checkpoint_every) {
        Trace.checkpoint_count = 0;
        // Reopening in append mode closes and reopens the log, which puts everything written so
        // far into the file.
        trace_reopen("a");
    }
    if (Trace.rotate_count == Trace_opts.rotate_every) {
        Trace.rotate_count = 0;
        trace_reopen("w");
    }
    // A failed reopen leaves no log, and the result of flushing stdout is returned instead.
    return Trace.log ? std::fflush(Trace.log) : rc;
}

// Any earlier log is closed first, so a failed open leaves no log at all. Opening in "w" mode
// empties an existing file.
int trace_open(const char* path) {
    trace_close();
    if (!path || !*path) return -1;
    ks_copy(Trace.path, path);
    Trace.log = files_fopen(Trace.path, "w");
    if (!Trace.log) {
        Trace.path[0] = '\0';
        return -1;
    }
    return 0;
}

void trace_reopen(const char* mode) {
    if (!Trace.log) return;
    std::fclose(Trace.log);
    Trace.log = nullptr;
    if (std::strcmp(mode, "w") == 0) {
        char backup[sizeof Trace.path];
        ks_copy(backup, Trace.path);
        size_t n = std::strlen(backup);
        // The last three characters of the name are replaced: "run.log" is backed up as "run.000"
        // on the first rotation and as "run.111" on every later one, which replaces the earlier
        // backup.
        if (n >= 3) std::memcpy(backup + n - 3, Trace.first_rotation ? "000" : "111", 3);
        Trace.first_rotation = false;
        (void)files_remove(backup);
        (void)files_rename(Trace.path, backup);
    }
    Trace.log = files_fopen(Trace.path, mode);
    // Clearing the path makes trace_path report that no log is open.
    if (!Trace.log) Trace.path[0] = '\0';
}

void trace_close() {
    if (Trace.log) std::fclose(Trace.log);
    Trace.log = nullptr;
    Trace.path[0] = '\0';
}

const char* trace_path() { return Trace.path; }

void trace_reset() {
    trace_close();
    std::memset(Task_levels, 0, sizeof Task_levels);
    std::memset(Net_levels, 0, sizeof Net_levels);
    Trace_opts = trace_settings{};
    // This returns every level, setting and counter to its startup value.
    Trace = trace_state{{}, 0, nullptr, {}, 0, 0, true};
}

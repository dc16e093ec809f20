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

// ===========================================================================
// Task services: start-up, options, messages, status, errors, allocation
// and the fatal exit.

#include "platform/kernel/kernel.h"

#include <string_view>

constexpr int FM_MSG_CAPACITY = 512;   // capacity of every text the task writes
constexpr int FM_ERROR_MAX = 339;      // longest "%s: %s" error text

// Values of the task status tag.
enum : int16_t {
    TASK_STOPPED = 0,
    TASK_RUNNING = 1,
    TASK_NOTICE = 2,    // a command was refused before any work
};

// Option values, set once by fm_options before anything else runs.  The
// time-outs hold the option's number (0 = not given); the network start-up
// turns them into the working time-outs.
struct fm_option_values {
    int ack_timeout;        // -a, seconds
    bool names_unchanged;   // -c: listings show names as they are
    int login_timeout;      // -g, seconds
    bool log;               // -l: trace also into a log file
    int recv_timeout;       // -r, seconds
};
extern fm_option_values Fm_opts;

// Task-wide state: the id and what the task information record gives.
struct task_state {
    int16_t id;
    task_info info;         // lives as long as the task; app_dir points in
    const char* app_dir;
    tag_ref status_tag;
    tag_ref message_tag;
};
extern task_state Task;

[[noreturn]] void fcmain(int argc, char** argv);
void fm_options(const char* arg);
void fm_options_reset();    // back to the defaults (tests)

// Forms the log file's path below the application directory into out
// (at most 127 characters); 0, or -1 when no path can be formed.
int fm_log_path(const char* app_dir, char* out, size_t size);

int fm_message(const char* text);
void fm_status(int16_t value);
void fm_notice(const char* text);
int fm_error(const char* message, const char* detail);
void* fm_alloc(size_t size);
[[noreturn]] void fm_exit(const char* key);

// ===========================================================================
// Command table, watch loop and dispatch

constexpr int CT_CMD_SIZE = 150;   // command record in the archive
constexpr int CT_LINE_SIZE = 4;    // one line tag record
constexpr int CT_TEMPLATE = 50;    // source and destination templates
constexpr int CMD_TEXT = 126;      // expanded source and destination
constexpr int CMD_TAGS = 4;        // tags of a source or destination template
constexpr int NODE_MAX = 256;      // node name in a path prefix

// Command codes.
enum : int16_t {
    CMD_COPY = 0,
    CMD_RENAME = 1,
    CMD_DELETE = 2,
    CMD_DIR = 3,
    CMD_PRINT = 4,
    CMD_DISK = 5,
    CMD_TYPE = 6,
    CMD_COUNT = 7,
};

// Command results written into status tags (the operations add theirs).
enum : int {
    CMD_DONE = 0,
    CMD_INVALID = -1,       // command code out of range
    CMD_PAST_END = 3,       // the display window ran past the output
    CMD_NO_LINES = 5,       // DIR or TYPE without line tags
};

// Where each field lies in the archive's 150-byte record (little-endian).
enum : int {
    CTREC_CODE = 0,
    CTREC_TRIGGER = 2,
    CTREC_POSITION = 6,
    CTREC_SOURCE = 10,
    CTREC_SOURCE_TAGS = 60,
    CTREC_DEST = 76,
    CTREC_DEST_TAGS = 126,
    CTREC_COMPLETION = 142,
    CTREC_STATUS = 146,
};

// The command record, decoded.
struct ct_cmd_record {
    int16_t code;
    tag_ref trigger;
    tag_ref position;
    char source[CT_TEMPLATE];
    tag_ref source_tags[CMD_TAGS];
    char destination[CT_TEMPLATE];
    tag_ref destination_tags[CMD_TAGS];
    tag_ref completion;
    tag_ref status;
};

// Decodes 150 bytes of the archive into a record (templates terminated).
void ct_cmd_decode(const uint8_t* raw, ct_cmd_record* rec);
// Decodes count line tags of 4 bytes each.
void ct_tags_decode(const uint8_t* raw, int count, tag_ref* tags);

// One in-memory entry: a command, or (link set) a scroll link that
// refreshes the window of its DIR or TYPE command.
struct cmd_entry {
    ct_cmd_record record;
    cmd_entry* next;
    int32_t index;          // table index in the archive (0 in a link)
    tag_ref* line_tags;
    int32_t line_count;
    cmd_entry* link;
};

// The trigger list with one chain of entries per distinct tag.
struct cmd_table {
    tag_ref* triggers;
    cmd_entry** chains;
    int count;
    int capacity;
    char domain[64];        // KSDOMAIN
    char user[17];          // KSUSER, cut to 16 characters
    cmd_entry* current;     // the command being (or last) executed
};
extern cmd_table Cmd_table;

void init_ct();
cmd_entry* add_cmd_entry(int index, const ct_cmd_record* rec);
void add_scroll_link(cmd_entry* cmd, const ct_cmd_record* rec);
void cmd_table_reset();     // forget the table (tests)

// A command's code with its expanded texts.
struct cmd_args {
    int code;
    char source[CMD_TEXT];
    char destination[CMD_TEXT];
};

void chkcmd();
void docmd(cmd_entry* entry);
int run_cmd(cmd_args* args);
int norm_local_paths(cmd_args* args);
// Splits a leading \\NODE\ off text: node gets the upper-cased name (empty
// without a prefix); returns the rest of the text.
char* split_node(char* text, char node[NODE_MAX + 1]);
int is_remote(const char* node);

// The seven front ends, chosen by command code (the local operations
// define them).
int cmd_copy(cmd_args* args);
int cmd_rename(cmd_args* args);
int cmd_delete(cmd_args* args);
int cmd_dir(cmd_args* args);
int cmd_print(cmd_args* args);
int cmd_disk(cmd_args* args);
int cmd_type(cmd_args* args);

// ===========================================================================
// Output files of DIR and TYPE and the display window

constexpr int TF_LINE = 512;     // line buffer; lines come in pieces of 511
constexpr int TF_PATH = 128;     // output file path, at most 127 characters

// Sum of the first 16 characters as signed bytes into a signed 16-bit sum.
int16_t name_sum(const char* name);
// Output file name (no directory) for user, instance and index.
void ct_file_name(const char* user, int instance, int index, char* out, size_t size);
const char* ct_to_filename(int index);
int create_if_file();
// create_if_file with its failure reported ("ERRCREATE"): 0 or -1.
int tf_create_reported();
int tf_puts(const char* line);
int tf_write(const void* bytes, size_t count);
void tf_close();
FILE* tf_open(int index);
const char* tf_gets();
int tf_seek(int index, int position);
int show_lines(cmd_entry* entry, int position);
int show_cmd(cmd_entry* entry);

// DIR and TYPE, local or remote: fill writes the command's output file,
// which is then shown in the command's display tags whatever happened,
// since the display reflects what was written.  fill's status when not 0
// (cant_create when the file could not be created), else the display's.
template <class Fill>
int tf_fill_and_show(Fill fill, int cant_create) {
    int status = cant_create;
    if (tf_create_reported() == 0) {
        status = fill();
        tf_close();
    }
    int shown = show_cmd(Cmd_table.current);
    return status != 0 ? status : shown;
}

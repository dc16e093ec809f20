// The real-time database kernel: task registration, runtime values, tag
// reads, writes and change waits, a millisecond clock and a lock shared by
// all tasks of one application.  Backed by one memory-mapped tag file
// (named by KSRTDB) that every process of the application shares.
#pragma once
#include <cstddef>
#include <cstdint>

// A reference to one tag: its type and its index in the tag file.
// 0xFFFF in the first half means "no tag".
struct tag_ref {
    uint16_t type;
    uint16_t index;
};
constexpr uint16_t TAG_ABSENT = 0xFFFF;
constexpr tag_ref NO_TAG = {TAG_ABSENT, TAG_ABSENT};
inline bool tag_present(tag_ref t) { return t.type != TAG_ABSENT; }
inline bool tag_equal(tag_ref a, tag_ref b) { return a.type == b.type && a.index == b.index; }

// Tag types.
enum : int16_t {
    TT_DIGITAL = 0,   // signed 16-bit
    TT_ANALOG = 1,    // signed 16-bit
    TT_FLOAT = 2,     // double
    TT_MESSAGE = 3,   // text, msg_value
    TT_LONG = 4,      // signed 32-bit
    TT_NONE = 5,      // no value
};

constexpr int KS_MSG_MAX = 2048;  // longest text a message tag holds

// The value of a message tag as passed to and from the kernel.
struct msg_value {
    char* text;
    uint16_t capacity;  // bytes the text area holds, terminator included
    uint16_t length;    // text length without terminator
};

// One value of any type; values pass as arrays of the element type of
// their tags (int16_t, double, msg_value, int32_t).  A caller that does
// not know the type in advance (a change wait on a mixed list) passes
// one tag_value: every member starts at its first byte.
union tag_value {
    int16_t i16;
    int32_t i32;
    double f64;
    msg_value msg;
};

// The task information record.
struct task_info {
    int32_t first;        // not used by the task
    tag_ref status_tag;
    tag_ref message_tag;
    char app_dir[64];     // application directory, NUL-terminated
    char text2[64];
    char text3[128];
};

// ks_errno values: why the task's last kernel call failed.
enum : int {
    KE_OK = 0,
    KE_NODB = 1,      // tag file missing, unreadable or not a tag file
    KE_BADTASK = 2,   // the task id is not registered
    KE_NOTAG = 3,     // the tag reference names no tag
    KE_TYPE = 4,      // value does not fit the tag's type (or type 5)
    KE_MIXED = 5,     // one call listed tags of different value types
    KE_FULL = 6,      // task table full
    KE_ARG = 7,       // bad argument (null pointer, count <= 0)
    KE_TERM = 8,      // termination requested
    KE_LONG = 9,      // a value does not fit the caller's field
    KE_TIMEOUT = 10,  // a bounded wait ended without a change
    KE_LOCK = 11,     // kernel_lock/unlock out of order (not held, held twice)
};

// Task registration.  The id's high byte is the task's instance number.
int16_t kernel_init_task(const char* name, const char* description);
int kernel_get_task_info(int16_t task, task_info* info);
int kernel_exit_task(int16_t task);
int kernel_test_term(int16_t task);  // 1 once asked to terminate

// Runtime values KSAPP, KSNAME, KSDOMAIN, KSUSER: nonzero = found.
int kernel_get_env(const char* name, char* buf, int size);

// One type per tag into types[]; 0 = success.
int kernel_tag_info(const tag_ref* tags, int count, int16_t* types, int reserved);

// Reads and writes: values is an array of count elements of the value
// type of the tags (all of one value type).  For message tags at most
// capacity - 1 bytes are copied, terminated, and length is set to the
// length copied.  0 = success; otherwise ks_errno tells why.
int ks_read(int16_t task, const tag_ref* tags, int count, void* values);
int kernel_read_alt(int16_t task, const tag_ref* tags, int count, void* values);
int ks_errno(int16_t task);
int kernel_write(int16_t task, const tag_ref* tags, int count, const void* values);
int kernel_write_alt(int16_t task, const tag_ref* tags, int count, const void* values);

// Blocks until a listed tag changes for this task.  Looks from *index to
// the end, then from the start; delivers the first changed tag (clearing
// its change bit), its position in *index and its value in value (one
// element of the tag's value type).  Nonzero, delivering nothing, when a
// termination request is pending.  An empty list sleeps until then.
// For a message tag the value's msg_value is filled as by ks_read; one
// with no text area (a zeroed tag_value) receives the change only.
int change_wait(int16_t task, const tag_ref* tags, int count, int* index, void* value);

// Forgets the task's pending changes of the listed tags without waiting,
// so that a following change_wait sees only what is written from now on
// (a reply awaited after a request must not be an older write).
int kernel_clear_change(int16_t task, const tag_ref* tags, int count);

int kernel_get_time(uint32_t* ms, int reserved);  // monotonic milliseconds

// One lock shared by every task of the database, released if its holder
// dies.  Not the database's own mutex: others keep working meanwhile.
int kernel_lock(int16_t task);
int kernel_unlock(int16_t task);

// ---------------------------------------------------------------------------
// Beyond the task's interface: what the tools, the spooler, the server and
// the tests need of the database.  (Declared by the kernel's module that
// owns each; see the kernel's sources.)

// Finds a tag by name (case-sensitive): 0 and ref/type set, or -1.
int kernel_find_tag(const char* name, tag_ref* ref, int16_t* type);

constexpr int KS_NAME_SIZE = 64;  // tag and task names: 63 characters + NUL
constexpr int KS_MAX_TASKS = 64;  // slots of the task table

// Task id of a caller that is no registered task (tools, tests): it may
// read, write and take kernel_lock; its writes set every task's change bit.
constexpr int16_t KS_TOOL = 0;

// Creates (or replaces) the tag file path from a definitions text (one
// statement a line: env, task, tag; see the kstag help).  Returns 0, the
// number of the first bad line, or -1 when the file cannot be written; err
// then says why.  The file is built aside and renamed into place, so an
// existing file is untouched unless creation succeeds.
int kernel_db_create(const char* path, const char* defs, char* err, size_t errsize);

// Tag type names of the definitions ("digital", "analog", "float",
// "message", "long", "none"): the code, or -1; the name, or "?".
int kernel_type_code(const char* name);
const char* kernel_type_name(int16_t type);
// A number for a tag of that type: digital, analog and long take a decimal
// integer in the type's range, float any number.  KE_OK or KE_TYPE (also
// for message and none tags).
int kernel_parse_number(int16_t type, const char* text, int32_t* i, double* f);

// Uses this tag file from now on (instead of KSRTDB): KE_OK or KE_NODB.
int kernel_db_open(const char* path);
// Drops the process's mapping and forgets its registrations without
// deregistering them (their slots stay taken until this process ends);
// the next call opens KSRTDB afresh.  A forked child starts the same way
// as far as signals go: SIGINT and SIGTERM to it stop none of its
// parent's tasks.
void kernel_db_reset();

// Tags in file order: 0 and fields set for i in 0..count-1, else -1.
int kernel_tag_count();
int kernel_tag_at(int i, char* name, size_t size, tag_ref* ref, int16_t* type);

// Asks every registered task of that name to terminate (as SIGTERM does):
// the number of tasks asked, -1 when the database cannot be opened.
int kernel_request_term(const char* task_name);

// One entry of the task table, for listings.
struct kernel_task_entry {
    int16_t id;
    char name[KS_NAME_SIZE];
    char description[64];
    int32_t pid;
    int term;       // 1: asked to terminate
    int alive;      // 0: its process is gone (the slot is free for reuse)
};
// Fills e for table slot i: 1 when the slot is registered, 0 when free,
// -1 when i is out of range or the database cannot be opened.
int kernel_task_at(int i, kernel_task_entry* e);

// Waiting for a tag without being a task: the tag's write count now, then
// a wait until it differs from seen.  KE_OK, KE_TIMEOUT (timeout_ms < 0:
// no limit), or the failure.
int kernel_write_count(tag_ref tag, uint32_t* count);
int kernel_wait_write(tag_ref tag, uint32_t seen, int timeout_ms);

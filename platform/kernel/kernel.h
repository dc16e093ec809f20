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
int change_wait(int16_t task, const tag_ref* tags, int count, int* index, void* value);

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

// Layout of the tag file and the kernel's internal helpers shared by its
// modules.  Not for callers outside platform/kernel (tests aside): they go
// through kernel.h.
//
// File: db_header, then tag_count db_tag records, then one text area of
// KS_MSG_MAX bytes per message tag.  All processes map the same file, so
// nothing in it may hold a pointer; texts are found by offset.
#pragma once
#include "platform/kernel/kernel.h"

#include <cstdint>
#include <pthread.h>

constexpr char DB_MAGIC[8] = {'K', 'S', 'R', 'T', 'D', 'B', '\0', '\0'};
constexpr uint32_t DB_VERSION = 1;
constexpr int DB_MAX_TASKS = KS_MAX_TASKS;  // one change bit each in a 64-bit word
static_assert(DB_MAX_TASKS <= 64);
constexpr int DB_MAX_TASKDEFS = 64;
constexpr int DB_MAX_TAGS = 0xFFFE;  // 0xFFFF is "no tag"
constexpr int DB_ENV_COUNT = 4;      // KSAPP KSNAME KSDOMAIN KSUSER
constexpr int DB_ENV_SIZE = 256;     // value + NUL
constexpr int DB_MAX_INSTANCE = 127; // keeps every task id positive

// One registered task (a slot of the task table).
struct db_task {
    char name[KS_NAME_SIZE];
    char description[64];
    int32_t pid;
    uint32_t in_use;      // 1 while registered
    uint32_t term;        // 1 once asked to terminate (atomic: set by signals)
    uint16_t instance;    // high byte of the task id
    uint16_t pad;
    int32_t err;          // ks_errno of the task's last failed call
};

// A task definition from the DEFS: the tags its information record names.
struct db_taskdef {
    char name[KS_NAME_SIZE];
    tag_ref status_tag;
    tag_ref message_tag;
};

struct db_tag {
    char name[KS_NAME_SIZE];
    int16_t type;
    uint16_t length;      // message: bytes stored in the text area
    int32_t i32;          // digital, analog (as 16-bit), long
    double f64;
    uint64_t changed;     // one bit per task slot
    uint32_t writes;      // bumped on every write (waits without a task)
    uint32_t text_off;    // message: offset of its text area in the file
};

struct db_header {
    char magic[8];
    uint32_t version;
    uint32_t header_size;     // sizeof(db_header) of the writer
    uint64_t file_size;
    uint32_t tag_count;
    uint32_t taskdef_count;
    uint32_t wake;            // futex word: bumped on every write and request
    uint32_t pad;
    pthread_mutex_t mutex;    // guards everything below and the tags
    pthread_mutex_t user_lock;  // kernel_lock
    char env[DB_ENV_COUNT][DB_ENV_SIZE];
    db_taskdef taskdefs[DB_MAX_TASKDEFS];
    db_task tasks[DB_MAX_TASKS];
};

inline db_tag* db_tags(db_header* h) {
    return reinterpret_cast<db_tag*>(reinterpret_cast<char*>(h) + sizeof(db_header));
}
inline char* db_text(db_header* h, const db_tag* t) { return reinterpret_cast<char*>(h) + t->text_off; }

// Names of the runtime values, in the order of db_header::env.
extern const char* const Db_env_names[DB_ENV_COUNT];
int db_env_index(const char* name);  // -1 when not a runtime value name

// db_open.cpp: the process's mapping, opened from KSRTDB on first use.
db_header* db_get();                  // nullptr when it cannot be opened
db_header* db_current();              // the mapping if open, never opens
uint32_t db_wake_word(db_header* h);
int db_lock(db_header* h);            // KE_OK or KE_NODB
void db_unlock(db_header* h);
void db_wake(db_header* h);           // after a write or a request
// Sleeps until the wake word differs from seen or ms pass (ms < 0: a
// long slice); the caller re-checks its condition either way.
void db_sleep(db_header* h, uint32_t seen, int ms);
int robust_lock(pthread_mutex_t* m);  // EOWNERDEAD made consistent; 0 or errno

// task_reg.cpp: the slot of a task id, or nullptr (err set).
db_task* db_task_of(db_header* h, int16_t task);
int task_slot(int16_t task);
void task_forget_all();               // the process's registrations dropped
void set_err(db_header* h, int16_t task, int err);  // also the process's last

// tag_io.cpp: tag by reference (nullptr when none), value type classes.
db_tag* db_tag_of(db_header* h, tag_ref ref);
int value_class(int16_t type);  // tags of one class share a value type
int copy_out(db_header* h, const db_tag* t, void* slot);  // one value out

// The task table: registration (reclaiming the slots of tasks whose process
// is gone), task information, termination requests by name or by SIGINT and
// SIGTERM, deregistration, and each task's last error.
#include "platform/kernel/tagfile.h"

#include "platform/base/base.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace {

// What this process registered, read by the signal handler.
struct reg_state {
    volatile sig_atomic_t mine[DB_MAX_TASKS];  // 1: slot registered here
    bool handlers;                             // ours installed
    struct sigaction old_int, old_term;
    int last_err;                              // for calls without a valid task
};

reg_state Reg;

// A signal becomes a termination request of every task of this process.
void on_term_signal(int) {
    int saved = errno;
    db_header* h = db_current();
    if (h) {
        for (int i = 0; i < DB_MAX_TASKS; ++i)
            if (Reg.mine[i]) __atomic_store_n(&h->tasks[i].term, 1u, __ATOMIC_SEQ_CST);
        db_wake(h);
    }
    errno = saved;
}

void restore_handlers() {
    if (!Reg.handlers) return;
    sigaction(SIGINT, &Reg.old_int, nullptr);
    sigaction(SIGTERM, &Reg.old_term, nullptr);
    Reg.handlers = false;
}

// A forked child is not the process that registered: its signals must not
// stop the parent's tasks, and it must stay stoppable itself.
void after_fork_child() {
    for (int i = 0; i < DB_MAX_TASKS; ++i) Reg.mine[i] = 0;
    restore_handlers();
}

void install_handlers() {
    static bool fork_hook = false;
    if (!fork_hook) fork_hook = pthread_atfork(nullptr, nullptr, after_fork_child) == 0;
    if (Reg.handlers) return;
    struct sigaction sa {};
    sa.sa_handler = on_term_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;  // waits notice the request through the wake word
    sigaction(SIGINT, &sa, &Reg.old_int);
    sigaction(SIGTERM, &sa, &Reg.old_term);
    Reg.handlers = true;
}

bool any_mine() {
    for (int i = 0; i < DB_MAX_TASKS; ++i)
        if (Reg.mine[i]) return true;
    return false;
}

bool process_gone(int32_t pid) { return pid > 0 && kill(pid, 0) != 0 && errno == ESRCH; }

// Frees the slots of tasks whose process died without kernel_exit_task.
void reclaim_dead(db_header* h) {
    for (db_task& t : h->tasks)
        if (t.in_use && process_gone(t.pid)) t.in_use = 0;
}

// Smallest instance number not held by a live task of the same name.
int free_instance(db_header* h, const char* name) {
    for (int inst = 1; inst <= DB_MAX_INSTANCE; ++inst) {
        bool taken = false;
        for (const db_task& t : h->tasks)
            if (t.in_use && t.instance == inst && std::strcmp(t.name, name) == 0) taken = true;
        if (!taken) return inst;
    }
    return -1;
}

const db_taskdef* find_taskdef(db_header* h, const char* name) {
    for (uint32_t i = 0; i < h->taskdef_count; ++i)
        if (std::strcmp(h->taskdefs[i].name, name) == 0) return &h->taskdefs[i];
    return nullptr;
}

}  // namespace

int task_slot(int16_t task) { return task > 0 ? (task & 0xFF) : -1; }

db_task* db_task_of(db_header* h, int16_t task) {
    int slot = task_slot(task);
    if (slot < 0 || slot >= DB_MAX_TASKS) return nullptr;
    db_task* t = &h->tasks[slot];
    if (!t->in_use || t->instance != (task >> 8)) return nullptr;
    return t;
}

void set_err(db_header* h, int16_t task, int err) {
    Reg.last_err = err;
    if (h)
        if (db_task* t = db_task_of(h, task)) t->err = err;
}

void task_forget_all() {
    for (int i = 0; i < DB_MAX_TASKS; ++i) Reg.mine[i] = 0;
    restore_handlers();
    Reg.last_err = KE_OK;
}

int16_t kernel_init_task(const char* name, const char* description) {
    db_header* h = db_get();
    if (!h) return Reg.last_err = KE_NODB, -KE_NODB;
    if (!name || !*name || std::strlen(name) >= KS_NAME_SIZE) return Reg.last_err = KE_ARG, -KE_ARG;
    if (db_lock(h) != KE_OK) return Reg.last_err = KE_NODB, -KE_NODB;
    reclaim_dead(h);
    int inst = free_instance(h, name);
    int slot = -1;
    for (int i = 0; i < DB_MAX_TASKS && slot < 0; ++i)
        if (!h->tasks[i].in_use) slot = i;
    if (slot < 0 || inst < 0) {
        db_unlock(h);
        return Reg.last_err = KE_FULL, -KE_FULL;
    }
    db_task& t = h->tasks[slot];
    t = db_task{};
    ks_copy(t.name, name);
    ks_copy(t.description, description ? description : "");
    t.pid = getpid();
    t.instance = static_cast<uint16_t>(inst);
    t.in_use = 1;
    // A new task sees changes from its registration on, none left over.
    db_tag* tags = db_tags(h);
    for (uint32_t i = 0; i < h->tag_count; ++i) tags[i].changed &= ~(uint64_t(1) << slot);
    db_unlock(h);
    Reg.mine[slot] = 1;
    install_handlers();
    return static_cast<int16_t>((inst << 8) | slot);
}

int kernel_exit_task(int16_t task) {
    db_header* h = db_get();
    if (!h) return Reg.last_err = KE_NODB;
    if (db_lock(h) != KE_OK) return Reg.last_err = KE_NODB;
    db_task* t = db_task_of(h, task);
    if (t) t->in_use = 0;
    db_unlock(h);
    if (!t) return Reg.last_err = KE_BADTASK;
    Reg.mine[task_slot(task)] = 0;
    if (!any_mine()) restore_handlers();
    return KE_OK;
}

int kernel_get_task_info(int16_t task, task_info* info) {
    db_header* h = db_get();
    if (!h) return Reg.last_err = KE_NODB;
    if (!info) return set_err(h, task, KE_ARG), KE_ARG;
    *info = task_info{};
    info->status_tag = NO_TAG;
    info->message_tag = NO_TAG;
    if (db_lock(h) != KE_OK) return Reg.last_err = KE_NODB;
    db_task* t = db_task_of(h, task);
    int r = KE_OK;
    if (!t) {
        r = KE_BADTASK;
    } else {
        info->first = task;
        ks_copy(info->text2, t->name);
        ks_copy(info->text3, t->description);
        if (const db_taskdef* d = find_taskdef(h, t->name)) {
            info->status_tag = d->status_tag;
            info->message_tag = d->message_tag;
        }
        // A cut directory would name another place: leave it empty instead.
        if (ks_copy(info->app_dir, h->env[0]) >= sizeof info->app_dir) {
            info->app_dir[0] = '\0';
            r = KE_LONG;
        }
    }
    db_unlock(h);
    if (r) set_err(h, task, r);
    return r;
}

int kernel_test_term(int16_t task) {
    db_header* h = db_get();
    if (!h) return Reg.last_err = KE_NODB, 1;
    db_task* t = db_task_of(h, task);
    if (!t) return set_err(h, task, KE_BADTASK), 1;  // an unknown task cannot go on
    return __atomic_load_n(&t->term, __ATOMIC_SEQ_CST) ? 1 : 0;
}

int kernel_request_term(const char* task_name) {
    db_header* h = db_get();
    if (!h || !task_name || db_lock(h) != KE_OK) return -1;
    reclaim_dead(h);
    int asked = 0;
    for (db_task& t : h->tasks)
        if (t.in_use && std::strcmp(t.name, task_name) == 0) {
            __atomic_store_n(&t.term, 1u, __ATOMIC_SEQ_CST);
            ++asked;
        }
    db_unlock(h);
    if (asked) db_wake(h);
    return asked;
}

int kernel_task_at(int i, kernel_task_entry* e) {
    db_header* h = db_get();
    if (!h || !e || i < 0 || i >= DB_MAX_TASKS || db_lock(h) != KE_OK) return -1;
    const db_task& t = h->tasks[i];
    *e = kernel_task_entry{};
    int used = t.in_use ? 1 : 0;
    if (used) {
        e->id = static_cast<int16_t>((t.instance << 8) | i);
        ks_copy(e->name, t.name);
        ks_copy(e->description, t.description);
        e->pid = t.pid;
        e->term = __atomic_load_n(&t.term, __ATOMIC_SEQ_CST) ? 1 : 0;
        e->alive = process_gone(t.pid) ? 0 : 1;
    }
    db_unlock(h);
    return used;
}

int ks_errno(int16_t task) {
    db_header* h = db_current();
    if (h)
        if (db_task* t = db_task_of(h, task)) return t->err;
    return Reg.last_err;
}

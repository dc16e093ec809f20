// Waiting: change_wait over a task's change bits, the write-count wait of
// callers that are no task, the application-wide kernel lock, and the
// millisecond clock.  Every wait sleeps on the database's wake word in
// bounded slices and re-checks, so a lost wake-up or a dead writer costs
// at most one slice and nothing spins.
#include "platform/kernel/tagfile.h"

#include <cerrno>
#include <ctime>

namespace {

constexpr int LOCK_SLICE_MS = 200;  // a lock waiter re-checks termination this often

int64_t now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool term_pending(const db_task* t) { return __atomic_load_n(&t->term, __ATOMIC_SEQ_CST) != 0; }

// Looks from start to the end of the list, then from its beginning; takes
// the first tag whose bit is set.  -1 when none is.
int take_change(db_header* h, const tag_ref* tags, int count, int start, uint64_t bit, void* value) {
    for (int k = 0; k < count; ++k) {
        int i = (start + k) % count;
        db_tag* t = db_tag_of(h, tags[i]);
        if (t->changed & bit) {
            t->changed &= ~bit;
            if (value_class(t->type) != value_class(TT_NONE)) copy_out(h, t, value);
            return i;
        }
    }
    return -1;
}

}  // namespace

int change_wait(int16_t task, const tag_ref* tags, int count, int* index, void* value) {
    db_header* h = db_get();
    if (!h) return set_err(nullptr, task, KE_NODB), KE_NODB;
    if (!index || count < 0 || (count > 0 && (!tags || !value))) return set_err(h, task, KE_ARG), KE_ARG;
    if (db_lock(h) != KE_OK) return set_err(nullptr, task, KE_NODB), KE_NODB;
    int r = db_task_of(h, task) ? KE_OK : KE_BADTASK;
    for (int i = 0; r == KE_OK && i < count; ++i)
        if (!db_tag_of(h, tags[i])) r = KE_NOTAG;
    int start = *index >= 0 && *index < count ? *index : 0;
    uint64_t bit = uint64_t(1) << task_slot(task);
    while (r == KE_OK) {
        // The word is read first: a wake after this point ends the sleep.
        uint32_t seen = db_wake_word(h);
        db_task* t = db_task_of(h, task);
        if (!t) {
            r = KE_BADTASK;
            break;
        }
        if (term_pending(t)) {
            r = KE_TERM;
            break;
        }
        int found = take_change(h, tags, count, start, bit, value);
        if (found >= 0) {
            *index = found;
            break;
        }
        db_unlock(h);
        db_sleep(h, seen, -1);
        if (db_lock(h) != KE_OK) return set_err(nullptr, task, KE_NODB), KE_NODB;
    }
    db_unlock(h);
    if (r) set_err(h, task, r);
    return r;
}

int kernel_clear_change(int16_t task, const tag_ref* tags, int count) {
    db_header* h = db_get();
    if (!h) return set_err(nullptr, task, KE_NODB), KE_NODB;
    if (count < 0 || (count > 0 && !tags)) return set_err(h, task, KE_ARG), KE_ARG;
    if (db_lock(h) != KE_OK) return set_err(nullptr, task, KE_NODB), KE_NODB;
    int r = db_task_of(h, task) ? KE_OK : KE_BADTASK;
    for (int i = 0; r == KE_OK && i < count; ++i)
        if (!db_tag_of(h, tags[i])) r = KE_NOTAG;
    uint64_t bit = uint64_t(1) << task_slot(task);
    for (int i = 0; r == KE_OK && i < count; ++i) db_tag_of(h, tags[i])->changed &= ~bit;
    db_unlock(h);
    if (r) set_err(h, task, r);
    return r;
}

int kernel_write_count(tag_ref tag, uint32_t* count) {
    db_header* h = db_get();
    if (!h) return set_err(nullptr, KS_TOOL, KE_NODB), KE_NODB;
    db_tag* t = db_tag_of(h, tag);
    if (!t || !count) return set_err(h, KS_TOOL, KE_NOTAG), KE_NOTAG;
    *count = __atomic_load_n(&t->writes, __ATOMIC_SEQ_CST);
    return KE_OK;
}

int kernel_wait_write(tag_ref tag, uint32_t seen, int timeout_ms) {
    db_header* h = db_get();
    if (!h) return set_err(nullptr, KS_TOOL, KE_NODB), KE_NODB;
    db_tag* t = db_tag_of(h, tag);
    if (!t) return set_err(h, KS_TOOL, KE_NOTAG), KE_NOTAG;
    int64_t deadline = timeout_ms >= 0 ? now_ms() + timeout_ms : 0;
    for (;;) {
        uint32_t word = db_wake_word(h);
        if (__atomic_load_n(&t->writes, __ATOMIC_SEQ_CST) != seen) return KE_OK;
        int left = -1;
        if (timeout_ms >= 0) {
            int64_t l = deadline - now_ms();
            if (l <= 0) return KE_TIMEOUT;
            left = static_cast<int>(l);
        }
        db_sleep(h, word, left);
    }
}

int kernel_lock(int16_t task) {
    db_header* h = db_get();
    if (!h) return set_err(nullptr, task, KE_NODB), KE_NODB;
    if (task != KS_TOOL && !db_task_of(h, task)) return set_err(h, task, KE_BADTASK), KE_BADTASK;
    for (;;) {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        ts.tv_nsec += LOCK_SLICE_MS * 1000000L;
        if (ts.tv_nsec >= 1000000000L) {
            ts.tv_sec += 1;
            ts.tv_nsec -= 1000000000L;
        }
        int e = pthread_mutex_clocklock(&h->user_lock, CLOCK_MONOTONIC, &ts);
        if (e == EOWNERDEAD) {
            pthread_mutex_consistent(&h->user_lock);  // its holder died: ours now
            return KE_OK;
        }
        if (e == 0) return KE_OK;
        if (e == EDEADLK) return set_err(h, task, KE_LOCK), KE_LOCK;
        if (e != ETIMEDOUT) return set_err(h, task, KE_NODB), KE_NODB;
        // A task asked to terminate does not stay queued for the lock.
        if (task != KS_TOOL) {
            db_task* t = db_task_of(h, task);
            if (!t) return set_err(h, task, KE_BADTASK), KE_BADTASK;
            if (term_pending(t)) return set_err(h, task, KE_TERM), KE_TERM;
        }
    }
}

int kernel_unlock(int16_t task) {
    db_header* h = db_get();
    if (!h) return set_err(nullptr, task, KE_NODB), KE_NODB;
    if (pthread_mutex_unlock(&h->user_lock) != 0) return set_err(h, task, KE_LOCK), KE_LOCK;
    return KE_OK;
}

int kernel_get_time(uint32_t* ms, int) {
    if (!ms) return KE_ARG;
    *ms = static_cast<uint32_t>(now_ms());
    return KE_OK;
}

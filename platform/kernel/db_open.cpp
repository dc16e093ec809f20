// The process's view of the tag file: opened from KSRTDB (or a path given
// by kernel_db_open) on first use, checked, mapped shared; the robust
// database mutex; and the futex word every waiter sleeps on.
#include "platform/kernel/tagfile.h"

#include "platform/base/base.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

const char* const Db_env_names[DB_ENV_COUNT] = {"KSAPP", "KSNAME", "KSDOMAIN", "KSUSER"};

int db_env_index(const char* name) {
    for (int i = 0; i < DB_ENV_COUNT; ++i)
        if (name && std::strcmp(name, Db_env_names[i]) == 0) return i;
    return -1;
}

namespace {

constexpr int SLEEP_SLICE_MS = 1000;  // waiters re-check at least this often

// The mapping, unmapped when the process ends or the kernel is reset.
class db_mapping {
public:
    ~db_mapping() { unmap(); }
    db_header* get() const { return base_; }
    void set(db_header* base, size_t size) {
        unmap();
        base_ = base;
        size_ = size;
    }
    void unmap() {
        if (base_) munmap(base_, size_);
        base_ = nullptr;
        size_ = 0;
    }

private:
    db_header* base_ = nullptr;
    size_t size_ = 0;
};

struct open_state {
    db_mapping map;
    char path[PATH_MAX];  // explicit path of kernel_db_open, "" = KSRTDB
};

open_state Open;

// Checks everything a later access relies on, so that no offset or count
// read from the file can take an access outside the mapping.
bool layout_ok(db_header* h, size_t size) {
    if (size < sizeof(db_header)) return false;
    if (std::memcmp(h->magic, DB_MAGIC, sizeof DB_MAGIC) != 0) return false;
    if (h->version != DB_VERSION || h->header_size != sizeof(db_header)) return false;
    if (h->file_size != size || h->tag_count > DB_MAX_TAGS || h->taskdef_count > DB_MAX_TASKDEFS)
        return false;
    if (sizeof(db_header) + uint64_t(h->tag_count) * sizeof(db_tag) > size) return false;
    db_tag* tags = db_tags(h);
    for (uint32_t i = 0; i < h->tag_count; ++i) {
        if (tags[i].type < TT_DIGITAL || tags[i].type > TT_NONE) return false;
        if (tags[i].type == TT_MESSAGE &&
            (tags[i].text_off < sizeof(db_header) || uint64_t(tags[i].text_off) + KS_MSG_MAX > size))
            return false;
    }
    return true;
}

db_header* map_file(const char* path) {
    int fd = sys_open(path, O_RDWR);
    if (fd < 0) return nullptr;
    struct stat st;
    void* base = MAP_FAILED;
    if (fstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(sizeof(db_header)))
        base = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    sys_close(fd);  // the mapping keeps the file
    if (base == MAP_FAILED) return nullptr;
    db_header* h = static_cast<db_header*>(base);
    if (!layout_ok(h, static_cast<size_t>(st.st_size))) {
        munmap(base, static_cast<size_t>(st.st_size));
        return nullptr;
    }
    Open.map.set(h, static_cast<size_t>(st.st_size));
    return h;
}

}  // namespace

db_header* db_current() { return Open.map.get(); }

db_header* db_get() {
    if (db_header* h = Open.map.get()) return h;
    const char* path = Open.path[0] ? Open.path : std::getenv("KSRTDB");
    if (!path || !*path) return nullptr;
    return map_file(path);
}

int kernel_db_open(const char* path) {
    kernel_db_reset();
    if (!path || ks_copy(Open.path, path) >= sizeof Open.path) {
        Open.path[0] = '\0';
        return KE_NODB;
    }
    return db_get() ? KE_OK : KE_NODB;
}

void kernel_db_reset() {
    // A signal handler must not see the mapping go away under it.
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGTERM);
    sigprocmask(SIG_BLOCK, &block, &old);
    task_forget_all();
    Open.map.unmap();
    Open.path[0] = '\0';
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

int robust_lock(pthread_mutex_t* m) {
    int r = pthread_mutex_lock(m);
    if (r == EOWNERDEAD) {
        // The holder died; what it was changing is at worst one value.
        pthread_mutex_consistent(m);
        r = 0;
    }
    return r;
}

int db_lock(db_header* h) { return robust_lock(&h->mutex) == 0 ? KE_OK : KE_NODB; }

void db_unlock(db_header* h) { pthread_mutex_unlock(&h->mutex); }

void db_wake(db_header* h) {
    __atomic_add_fetch(&h->wake, 1, __ATOMIC_SEQ_CST);
    syscall(SYS_futex, &h->wake, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

void db_sleep(db_header* h, uint32_t seen, int ms) {
    if (ms < 0 || ms > SLEEP_SLICE_MS) ms = SLEEP_SLICE_MS;
    timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    // Returns at once when the word moved since the caller looked at it,
    // so a wake between the caller's check and this call is never lost.
    syscall(SYS_futex, &h->wake, FUTEX_WAIT, seen, &ts, nullptr, 0);
}

uint32_t db_wake_word(db_header* h) { return __atomic_load_n(&h->wake, __ATOMIC_SEQ_CST); }

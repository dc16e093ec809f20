// Host file calls with EINTR retry and the fault-injection switch.
#include "platform/base/base.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

struct fault_state {
    char name[32];
    int nth;        // call number that fails (1 = the next call)
    int err;
    bool every;
    int count;      // calls of name seen since arming
    bool fired;
    bool env_read;
};

// Zero-initialised, so env_read stays false until the first sys_fault_hit reads KS_FAULT, which
// happens only once.
fault_state Fault;

void read_env_fault() {
    Fault.env_read = true;
    const char* spec = std::getenv("KS_FAULT");
    if (!spec || !*spec) return;
    char buf[96];
    ks_copy(buf, spec);
    // "write:3:5:1" gives name write, nth 3, errno 5 and every on; unless both of the first two
    // colons are present, nothing is armed.
    char* f1 = std::strchr(buf, ':');
    if (!f1) return;
    *f1++ = '\0';
    char* f2 = std::strchr(f1, ':');
    if (!f2) return;
    *f2++ = '\0';
    char* f3 = std::strchr(f2, ':');
    bool every = false;
    if (f3) {
        *f3++ = '\0';
        every = std::atoi(f3) != 0;
    }
    sys_fault_arm(buf, std::atoi(f1), std::atoi(f2), every);
}

}  // namespace

void sys_fault_arm(const char* name, int nth, int err, bool every) {
    // Clearing count and fired makes the Nth call count from this arming, and setting env_read
    // stops a later first hit from replacing this fault with KS_FAULT.
    Fault = fault_state{};
    Fault.env_read = true;
    ks_copy(Fault.name, name ? name : "");
    Fault.nth = nth;
    Fault.err = err;
    Fault.every = every;
}

void sys_fault_clear() {
    Fault = fault_state{};
    Fault.env_read = true;
}

bool sys_fault_fired() { return Fault.fired; }

bool sys_fault_hit(const char* name) {
    if (!Fault.env_read) read_env_fault();
    // An nth of 0 or less is the cleared state, so no call fails and none is counted.
    if (Fault.nth <= 0 || std::strcmp(Fault.name, name) != 0) return false;
    ++Fault.count;
    // With nth 2, the first call passes and the second fails; with every set, each call after that
    // fails too.
    if (Fault.count == Fault.nth || (Fault.every && Fault.count > Fault.nth)) {
        Fault.fired = true;
        errno = Fault.err;
        return true;
    }
    return false;
}

int sys_open(const char* path, int flags, int mode) {
    if (sys_fault_hit("open")) return -1;
    int fd;
    // O_CLOEXEC is added to every open so that descriptors do not pass into programs started by
    // exec.
    do fd = ::open(path, flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

int sys_close(int fd) {
    if (fd < 0) return 0;
    return ::close(fd);  // never retried: the descriptor is gone either way
}

ssize_t sys_read(int fd, void* buf, size_t n) {
    if (sys_fault_hit("read")) return -1;
    ssize_t r;
    do r = ::read(fd, buf, n);
    while (r < 0 && errno == EINTR);
    return r;
}

ssize_t sys_write(int fd, const void* buf, size_t n) {
    if (sys_fault_hit("write")) return -1;
    ssize_t r;
    do r = ::write(fd, buf, n);
    while (r < 0 && errno == EINTR);
    return r;
}

ssize_t sys_read_full(int fd, void* buf, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = sys_read(fd, static_cast<char*>(buf) + got, n - got);
        if (r < 0) return -1;
        // Zero is end of file, so the short count goes back to the caller.
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    return static_cast<ssize_t>(got);
}

int sys_write_full(int fd, const void* buf, size_t n) {
    size_t done = 0;
    while (done < n) {
        ssize_t r = sys_write(fd, static_cast<const char*>(buf) + done, n - done);
        if (r < 0) return -1;
        // A write that returns zero would otherwise loop forever, so it ends as ENOSPC.
        if (r == 0) {
            errno = ENOSPC;
            return -1;
        }
        done += static_cast<size_t>(r);
    }
    return 0;
}

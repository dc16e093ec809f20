// The shared tag file and child-process helpers of the kernel tests.
#include "tests/kernel/kernel_test.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kt {

// Tag indices follow this order, and the tests rely on the initial values: a0 7, f0 2.5, m0 'hello
// world', l0 -100000. KSFM is the only task line and is linked to ksfm_status and ksfm_msg.
const char* const Defs =
    "# test database\n"
    "env KSAPP /srv/app\n"
    "env KSNAME NODE1\n"
    "env KSDOMAIN shared\n"
    "env KSUSER operator\n"
    "task KSFM status=ksfm_status message=ksfm_msg\n"
    "tag ksfm_status analog\n"
    "tag ksfm_msg message\n"
    "tag d0 digital\n"
    "tag a0 analog 7\n"
    "tag a1 analog\n"
    "tag a2 analog\n"
    "tag a3 analog\n"
    "tag f0 float 2.5\n"
    "tag m0 message hello world\n"
    "tag m1 message\n"
    "tag l0 long -100000\n"
    "tag n0 none\n";

// path_ is built from dir_. This works because dir_ is declared first and so is constructed first.
// ok_ is true only when both create and open succeed, and KSRTDB is set either way.
KernelDb::KernelDb(const char* defs) : path_(dir_ / "app.rtdb") {
    char err[256];
    ok_ = kernel_db_create(path_.c_str(), defs, err, sizeof err) == 0 && kernel_db_open(path_.c_str()) == KE_OK;
    setenv("KSRTDB", path_.c_str(), 1);
}

KernelDb::~KernelDb() {
    kernel_db_reset();
    unsetenv("KSRTDB");
}

// Any lookup failure gives NO_TAG. The type output is not asked for.
tag_ref ref(const char* name) {
    tag_ref r = NO_TAG;
    return kernel_find_tag(name, &r, nullptr) == 0 ? r : NO_TAG;
}

Child::Child(const std::function<int(int fd)>& fn) {
    int p[2];
    if (pipe(p) != 0) return;
    pid_ = fork();
    // In the child the read end is closed and the inherited database view is dropped, so the child
    // opens the file again from KSRTDB. _exit then ends with fn's result without returning into
    // the test body or running its destructors.
    if (pid_ == 0) {
        close(p[0]);
        kernel_db_reset();  // start like a process of its own
        _exit(fn(p[1]));
    }
    // The parent closes its write end so that, once the child exits, read sees end of file and
    // line() returns "".
    close(p[1]);
    fd_ = p[0];
}

Child::~Child() {
    if (pid_ > 0) kill_now();
    if (fd_ >= 0) close(fd_);
}

void Child::kill_now(int sig) {
    if (pid_ <= 0) return;
    kill(pid_, sig);
    waitpid(pid_, nullptr, 0);
    // Cleared so that the destructor and wait() do nothing more for a reaped child.
    pid_ = -1;
}

// Returns the first complete line in buf_ and keeps the rest for the next call. The timeout
// applies to each poll, not to the whole call.
std::string Child::line(int timeout_ms) {
    for (;;) {
        size_t nl = buf_.find('\n');
        if (nl != std::string::npos) {
            std::string l = buf_.substr(0, nl);
            buf_.erase(0, nl + 1);
            return l;
        }
        pollfd pfd{fd_, POLLIN, 0};
        if (poll(&pfd, 1, timeout_ms) <= 0) return "";
        char c[256];
        ssize_t n = read(fd_, c, sizeof c);
        if (n <= 0) return "";
        buf_.append(c, static_cast<size_t>(n));
    }
}

int Child::wait(int timeout_ms) {
    if (pid_ <= 0) return -1;
    int st = 0;
    if (!kstest::reap_within(pid_, timeout_ms, &st)) {
        kill_now();
        return -1;
    }
    pid_ = -1;
    // A child ended by a signal reports 128 plus the signal's number, e.g. 137 for signal 9.
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

void say(int fd, const std::string& text) {
    std::string l = text + "\n";
    ssize_t r = write(fd, l.data(), l.size());
    (void)r;
}

}  // namespace kt

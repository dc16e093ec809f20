// The task tests' application directory, tag access and child programs.
#include "tests/task/harness.h"

#include "support/support.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace kt6 {

namespace {

// Reads the monotonic clock in milliseconds, so deadlines built from it are not moved by changes
// to the wall clock; only differences between two calls mean anything.
long now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

}  // namespace

// The task KSFM is tied to the two tags it writes, ksfm_status and ksfm_msg. For example
// base_defs("/t/app", false, false) gives the KSAPP and KSNAME lines, then the task and tag lines,
// with no KSDOMAIN or KSUSER.
std::string base_defs(const std::string& app, bool domain, bool user) {
    std::string d = "env KSAPP " + app + "\nenv KSNAME NODE1\n";
    if (domain) d += "env KSDOMAIN shared\n";
    if (user) d += "env KSUSER operator\n";
    d += "task KSFM status=ksfm_status message=ksfm_msg\n"
         "tag ksfm_status analog\n"
         "tag ksfm_msg message\n";
    return d;
}

// app_ and db_ are built from dir_, which works only because dir_ is declared before them in the
// class.
App::App(const std::string& extra_defs, bool domain, bool user)
    : app_(dir_ / "app"), db_(dir_ / "app.rtdb") {
    // shared/ct receives the archive from build_ct and net receives the file from write_net_local.
    fs::create_directories(app_ + "/shared/ct");
    fs::create_directories(app_ + "/net");
    std::string defs = base_defs(app_, domain, user) + extra_defs;
    char err[256];
    // The open is tried only after a successful create. ok_ records both results, and KSRTDB is
    // set even when they fail.
    ok_ = kernel_db_create(db_.c_str(), defs.c_str(), err, sizeof err) == 0 &&
          kernel_db_open(db_.c_str()) == KE_OK;
    setenv("KSRTDB", db_.c_str(), 1);
}

App::~App() {
    kernel_db_reset();
    unsetenv("KSRTDB");
}

// The commands file lies in the temp directory, outside app/. The result is ksct's exit code, or
// -1 if it runs past run's 30-second limit.
int App::build_ct(const std::string& commands) {
    std::string in = dir() + "/commands.txt";
    kstest::write_file(in, commands);
    return run(*this, "ksct", {"build", in, app_ + "/shared/ct/ksfm.ct"});
}

void App::write_net_local(const std::string& text) { kstest::write_file(app_ + "/net/local", text); }

// Gives NO_TAG when the name is not found, so callers pass NO_TAG on to the read and write calls.
tag_ref ref(const char* name) {
    tag_ref r = NO_TAG;
    return kernel_find_tag(name, &r, nullptr) == 0 ? r : NO_TAG;
}

int16_t App::i16(const char* tag) {
    tag_ref r = ref(tag);
    // Starts at -32768, so a read that stores nothing gives that value and not an undefined one.
    int16_t v = -32768;
    (void)ks_read(KS_TOOL, &r, 1, &v);
    return v;
}

std::string App::text(const char* tag) {
    tag_ref r = ref(tag);
    // One byte more than KS_MSG_MAX, zero-filled. The result is cut by v.length, not by a
    // terminator.
    char buf[KS_MSG_MAX + 1] = {};
    msg_value v{buf, sizeof buf, 0};
    if (ks_read(KS_TOOL, &r, 1, &v) != 0) return "<unreadable>";
    return std::string(buf, v.length);
}

void App::set_text(const char* tag, const std::string& value) {
    tag_ref r = ref(tag);
    // The capacity counts the terminator and the length does not: "ab" gives capacity 3 and length
    // 2.
    msg_value v{const_cast<char*>(value.c_str()), static_cast<uint16_t>(value.size() + 1), static_cast<uint16_t>(value.size())};
    (void)kernel_write(KS_TOOL, &r, 1, &v);
}

void App::set_i16(const char* tag, int16_t v) {
    tag_ref r = ref(tag);
    (void)kernel_write(KS_TOOL, &r, 1, &v);
}

bool App::wait_value(const char* tag, const std::string& value, int timeout_ms) {
    tag_ref r = ref(tag);
    int16_t type = -1;
    // The tag type is read once. Message tags are compared as text; any other type is compared as
    // the decimal form of i16, so "1" matches the value 1.
    if (kernel_tag_info(&r, 1, &type, 0) != 0) return false;
    long deadline = now_ms() + timeout_ms;
    for (;;) {
        uint32_t seen = 0;
        // The write count is taken before the value is read, and the wait is for a count beyond
        // it. A write landing between the two steps wakes the wait instead of being missed.
        if (kernel_write_count(r, &seen) != KE_OK) return false;
        std::string now = type == TT_MESSAGE ? text(tag) : std::to_string(i16(tag));
        if (now == value) return true;
        long left = deadline - now_ms();
        // A deadline that has already passed ends the loop before another wait.
        if (left <= 0) return false;
        (void)kernel_wait_write(r, seen, static_cast<int>(left));
    }
}

uint32_t App::writes(const char* tag) {
    // Stays 0 when the tag is unknown or the count cannot be read.
    uint32_t n = 0;
    (void)kernel_write_count(ref(tag), &n);
    return n;
}

bool App::wait_writes(const char* tag, uint32_t at_least, int timeout_ms) {
    tag_ref r = ref(tag);
    long deadline = now_ms() + timeout_ms;
    for (;;) {
        uint32_t seen = 0;
        if (kernel_write_count(r, &seen) != KE_OK) return false;
        // Counts only grow, so any count at or above at_least ends the wait.
        if (seen >= at_least) return true;
        long left = deadline - now_ms();
        if (left <= 0) return false;
        (void)kernel_wait_write(r, seen, static_cast<int>(left));
    }
}

Program::Program(const App& app, const std::string& name, const std::vector<std::string>& args,
                 const env_list& env) {
    // Each program started in this process gets its own output file, for example ksfm.1.out and
    // then ksfm.2.out.
    static int serial = 0;
    out_ = app.dir() + "/" + name + "." + std::to_string(++serial) + ".out";
    std::string exe = kstest::build_dir() + "/bin/" + name;
    std::string root = kstest::source_dir() + "/runtime";
    // The parent only records pid_. A failed fork leaves -1, which wait, signal and the destructor
    // treat as no child.
    pid_ = fork();
    if (pid_ == 0) {
        // Standard output and error both go to the output file; if it cannot be opened, the child
        // keeps the streams it inherited.
        int fd = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
            close(fd);
        }
        setenv("KSRTDB", app.db().c_str(), 1);
        setenv("KSROOT", root.c_str(), 1);
        unsetenv("KSPATH");
        setenv("KSNAME", "NODE1", 1);
        setenv("KSDOMAIN", "shared", 1);
        setenv("KSUSER", "operator", 1);
        // Applied after the fixed settings, so an entry in env overrides any of them, KSNAME for
        // example.
        for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
        // 126 (directory change failed) and 127 (exec failed) come back to the parent through wait
        // as ordinary exit codes.
        if (chdir(app.dir().c_str()) != 0) _exit(126);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(exe.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
}

Program::~Program() {
    // wait sets pid_ to -1 after reaping, so a child that has already been waited for is not
    // killed or reaped twice.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

// Polls every 10 ms without blocking. A child ended by a signal gives 128 plus the signal number:
// SIGKILL (9) gives 137.
int Program::wait(int timeout_ms) {
    if (pid_ <= 0) return -1;
    long deadline = now_ms() + timeout_ms;
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        // r is 0 while the child runs; EINTR simply polls again.
        if (r < 0 && errno != EINTR) return -1;
        if (now_ms() >= deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
            return -1;
        }
        usleep(10000);
    }
}

bool Program::signal(int sig) { return pid_ > 0 && kill(pid_, sig) == 0; }

std::string Program::output() const { return kstest::read_file(out_); }

// The output is read even after a time-out, so *out shows what the child wrote before it was
// killed.
int run(const App& app, const std::string& name, const std::vector<std::string>& args, std::string* out) {
    Program p(app, name, args);
    int rc = p.wait(30000);
    if (out) *out = p.output();
    return rc;
}

std::string text_of(const char* key) {
    static bool loaded = false;
    // Sets KSROOT and clears KSPATH in this process, then runs msg_init once; later calls only
    // look up texts.
    if (!loaded) {
        std::string root = kstest::source_dir() + "/runtime";
        setenv("KSROOT", root.c_str(), 1);
        unsetenv("KSPATH");
        msg_init("KSFM");
        loaded = true;
    }
    return msg_text(key);
}

}  // namespace kt6

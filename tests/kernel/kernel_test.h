// What the kernel tests share: a tag file in a temp directory made from a
// definitions text, and child processes that report through a pipe and are
// always killed and reaped.
#pragma once
#include "platform/kernel/kernel.h"
#include "tests/testlib/testlib.h"

#include <functional>
#include <string>
#include <sys/types.h>

namespace kt {

// Three tasks' worth of tags of every type.
extern const char* const Defs;

// A fresh tag file per test, opened by this process and named by KSRTDB
// for children and programs.
class KernelDb {
public:
    explicit KernelDb(const char* defs = Defs);
    ~KernelDb();
    const std::string& path() const { return path_; }
    bool ok() const { return ok_; }

private:
    kstest::TempDir dir_;
    std::string path_;
    bool ok_ = false;
};

tag_ref ref(const char* name);  // NO_TAG when missing

// A child process running fn (with its own fresh view of the database);
// fn writes its report to the fd and returns the exit code.
class Child {
public:
    explicit Child(const std::function<int(int fd)>& fn);
    ~Child();                          // kills and reaps if still running
    pid_t pid() const { return pid_; }
    // One line of the child's report (without newline), "" on time-out.
    std::string line(int timeout_ms = 10000);
    int wait(int timeout_ms = 10000);  // exit code; -1 on time-out (killed)
    void kill_now(int sig = 9);        // and reap

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string buf_;
};

void say(int fd, const std::string& text);  // one report line from a child

}  // namespace kt

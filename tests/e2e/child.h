// Child processes for the tests that run the real programs: started with
// their output in a file, waited for with a deadline, and always killed and
// reaped when the test lets go of them.
#pragma once
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <chrono>
#include <unistd.h>
#include <vector>

#include "tests/testlib/testlib.h"

namespace kstest {

inline std::string program(const std::string& name) { return build_dir() + "/bin/" + name; }

class child {
public:
    child() = default;
    // Starts argv[0] (a path) with the rest as arguments; standard output
    // and error go to out_file ("/dev/null" when empty).  env changes the
    // child's environment alone: "NAME=VALUE" sets, "NAME" unsets.
    child(const std::vector<std::string>& argv, const std::string& out_file = "",
          const std::vector<std::string>& env = {}) {
        pid_ = fork();
        if (pid_ == 0) {
            int fd = open(out_file.empty() ? "/dev/null" : out_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
            for (const std::string& e : env) {
                size_t eq = e.find('=');
                if (eq == std::string::npos)
                    unsetenv(e.c_str());
                else
                    setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
            }
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
    }
    ~child() { kill_and_reap(); }
    child(const child&) = delete;
    child& operator=(const child&) = delete;
    child(child&& o) noexcept : pid_(o.pid_), status_(o.status_) { o.pid_ = -1; }
    child& operator=(child&& o) noexcept {
        if (this != &o) {
            kill_and_reap();
            pid_ = o.pid_;
            status_ = o.status_;
            o.pid_ = -1;
        }
        return *this;
    }

    bool running() const { return pid_ > 0; }

    // The exit code once it ended within ms; -1 on time-out, -2 when it
    // ended by a signal.
    int wait_exit(int ms) {
        if (pid_ <= 0) return status_;
        int st = 0;
        if (!reap_within(pid_, ms, &st)) return -1;
        pid_ = -1;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -2;
        return status_;
    }
    void signal(int sig) {
        if (pid_ > 0) ::kill(pid_, sig);
    }
    void kill_and_reap() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int st;
        while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

// Runs a program to its end (at most ms); its exit code, or -1 when it had
// to be killed.  Its output goes to out_file when one is given.
inline int run(const std::vector<std::string>& argv, const std::string& out_file = "", int ms = 20000,
               const std::vector<std::string>& env = {}) {
    child c(argv, out_file, env);
    return c.wait_exit(ms);
}

// Polls cond every 10 ms until it holds or ms have passed.
template <class F>
bool wait_until(F cond, int ms) {
    for (int waited = 0; waited <= ms; waited += 10) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace kstest

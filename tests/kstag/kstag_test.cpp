// kstag run as a program against a tag file in a temp directory: init,
// list, get, set, wait, stop, tasks, help and the refusals.
#include "platform/kernel/kernel.h"
#include "tests/testlib/testlib.h"

#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Definitions written to the temp directory and loaded by `init` before each test. Tags of each
// kind get starting values, such as count -7 and ratio 0.1. Two kinds are unusual: the `note`
// message keeps two blanks between its words, and `marker` has type none and no value. The task
// line ties KSFM to the ksfm_status and ksfm_msg tags.
const char* const Defs =
    "env KSAPP /srv/app\n"
    "task KSFM status=ksfm_status message=ksfm_msg\n"
    "tag ksfm_status analog\n"
    "tag ksfm_msg message\n"
    "tag trigger digital 1\n"
    "tag count long -7\n"
    "tag ratio float 0.1\n"
    "tag note message two  words\n"
    "tag marker none\n";

// A running kstag with its output pipes; killed and reaped if left running.
class Kstag {
public:
    // Forks and execs the kstag binary from the build directory with the given arguments, its
    // stdout and stderr each sent to a pipe. If a pipe can't be made, the object stays with pid_
    // -1 and both descriptors -1.
    explicit Kstag(const std::vector<std::string>& args) {
        int out[2], err[2];
        if (pipe(out) != 0 || pipe(err) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            dup2(err[1], 2);
            close(out[0]);
            close(err[0]);
            std::string prog = kstest::build_dir() + "/bin/kstag";
            // argv[0] is the program path. The pointers from data() and c_str() stay valid through
            // execv because prog and args outlive the call.
            std::vector<char*> argv{prog.data()};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(prog.c_str(), argv.data());
            // Reached only if execv fails. _exit ends the child without running the test process's
            // exit handlers or flushing its copied stdio buffers.
            _exit(127);
        }
        // The parent must drop its write ends, or the read ends would never reach end-of-file and
        // finish() would wait out its full limit.
        close(out[1]);
        close(err[1]);
        fd_[0] = out[0];
        fd_[1] = err[0];
    }
    // Kills and reaps a child that finish() has not already reaped. finish() sets pid_ to -1 on a
    // normal end, so only a timed-out or unfinished run is killed here.
    ~Kstag() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (int fd : fd_)
            if (fd >= 0) close(fd);
    }
    // Collects the output until the program ends; its exit code, or -1
    // (killed) when it runs past the time limit.
    int finish(int timeout_ms = 20000) {
        // Polls both pipes in 50 ms slices until both are closed. waited counts slices, not
        // elapsed time, so the limit is approximate: the default 20000 allows about 400 slices. On
        // -1, pid_ stays set so the destructor kills the child.
        for (int waited = 0; fd_[0] >= 0 || fd_[1] >= 0; waited += 50) {
            if (waited > timeout_ms) return -1;
            pollfd p[2] = {{fd_[0], POLLIN, 0}, {fd_[1], POLLIN, 0}};
            // A timeout or an interrupted poll just goes round again.
            if (poll(p, 2, 50) <= 0) continue;
            for (int i = 0; i < 2; ++i)
                if (p[i].revents) {
                    char buf[4096];
                    // A read of 0 (end) or an error closes that pipe and stores -1. poll ignores
                    // negative descriptors, so the loop keeps watching only the other pipe.
                    ssize_t n = read(fd_[i], buf, sizeof buf);
                    if (n > 0) (i ? err : out).append(buf, static_cast<size_t>(n));
                    else close(fd_[i]), fd_[i] = -1;
                }
        }
        // Both pipes are closed, so the child is finishing. A child ended by a signal gives -1, as
        // a timeout does.
        int st = 0;
        waitpid(pid_, &st, 0);
        pid_ = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    // True only while the child has not exited. A call that sees the exit also reaps the child.
    bool running() {
        int st;
        return pid_ > 0 && waitpid(pid_, &st, WNOHANG) == 0;
    }
    std::string out, err;

private:
    pid_t pid_ = -1;
    int fd_[2] = {-1, -1};
};

// Exit code and the full output of one finished kstag run.
struct Result {
    int code;
    std::string out, err;
};

// Runs kstag to completion with the default time limit and copies out its code and both outputs.
Result run(const std::vector<std::string>& args) {
    Kstag k(args);
    int code = k.finish();
    return {code, k.out, k.err};
}

// Each test: a temp directory, its tag file named by KSRTDB, initialised.
class KstagTest : public ::testing::Test {
protected:
    // Points KSRTDB at a file in this test's temp directory, overwriting any old value, so every
    // kstag child inherits it. Then writes Defs and runs `init`. ASSERT_EQ stops the test if init
    // fails, since every check depends on the file.
    void SetUp() override {
        db = dir / "app.rtdb";
        setenv("KSRTDB", db.c_str(), 1);
        kstest::write_file(dir / "defs", Defs);
        Result r = run({"init", dir / "defs"});
        ASSERT_EQ(r.code, 0) << r.err;
    }
    // Resets kernel state held in the test process and drops KSRTDB so the next test sets its own.
    void TearDown() override {
        kernel_db_reset();
        unsetenv("KSRTDB");
    }
    // Only stdout is returned, in the form "name=value\n", e.g. "count=-7\n".
    std::string get(const std::string& name) { return run({"get", name}).out; }
    kstest::TempDir dir;
    std::string db;
};

// True when stdout is empty and stderr is exactly one line beginning "kstag: ". rfind(…, 0) == 0
// tests the prefix. The first newline being the last character rules out a second line or a
// missing newline.
bool one_error_line(const Result& r) {
    return r.out.empty() && !r.err.empty() && r.err.rfind("kstag: ", 0) == 0 && r.err.find('\n') == r.err.size() - 1;
}

}  // namespace

// Checks list output against the values in Defs, then multi-tag get and an unknown name.
TEST_F(KstagTest, ListAndGet) {
    Result l = run({"list"});
    ASSERT_EQ(l.code, 0) << l.err;
    // Each expected line must appear somewhere in the list output, with fixed-width columns.
    // marker, with no value, ends after its position column.
    for (const char* want : {"ksfm_status              analog   1:0         0\n", "trigger                  digital  0:2         1\n",
                             "count                    long     4:3         -7\n", "ratio                    float    2:4         0.1\n",
                             "note                     message  3:5         two  words\n", "marker                   none     5:6\n"})
        EXPECT_NE(l.out.find(want), std::string::npos) << want << "in\n" << l.out;
    // get prints the tags in the order asked, not definition order, and keeps the message's inner
    // blanks.
    Result g = run({"get", "note", "count", "trigger", "ratio"});
    EXPECT_EQ(g.code, 0);
    EXPECT_EQ(g.out, "note=two  words\ncount=-7\ntrigger=1\nratio=0.1\n");
    // One unknown name fails the whole command: code 2 and no stdout at all (one_error_line
    // requires it empty), so count is not printed either.
    Result bad = run({"get", "count", "nosuch"});
    EXPECT_EQ(bad.code, 2);
    EXPECT_TRUE(one_error_line(bad)) << bad.err;
    EXPECT_NE(bad.err.find("nosuch"), std::string::npos);
}

TEST_F(KstagTest, SetTakesEveryValueAndRefusesWhatDoesNotFit) {
    // Accepted values: an empty message, leading and trailing blanks kept, "-5" taken as text, and
    // a message of exactly KS_MSG_MAX characters. The range edges are -32768 and 32767 for the
    // digital and analog tags and -2147483648 for long. A float is shown in short form: -1.25e-3
    // reads back as -0.00125, and 3 as 3.
    struct { const char* name; std::string value; std::string shown; } ok[] = {
        {"note", "", ""}, {"note", "  blanks inside  and out ", "  blanks inside  and out "},
        {"note", "-5", "-5"}, {"note", std::string(KS_MSG_MAX, 'm'), std::string(KS_MSG_MAX, 'm')},
        {"trigger", "-32768", "-32768"}, {"ksfm_status", "32767", "32767"}, {"count", "-2147483648", "-2147483648"},
        {"ratio", "-1.25e-3", "-0.00125"}, {"ratio", "3", "3"},
    };
    for (auto& c : ok) {
        Result r = run({"set", c.name, c.value});
        EXPECT_EQ(r.code, 0) << c.name << " " << c.value << ": " << r.err;
        EXPECT_EQ(get(c.name), std::string(c.name) + "=" + c.shown + "\n");
    }
    // A known value, so the final check shows whether any refused set wrote anything.
    ASSERT_EQ(run({"set", "count", "12"}).code, 0);
    // Refused values: one past each range, a fraction, an empty string or a leading blank for
    // long, a non-number for float, any value at all (even empty) for type none, a message one
    // character too long, and an unknown tag.
    struct { const char* name; std::string value; } refused[] = {
        {"trigger", "32768"}, {"count", "2147483648"}, {"count", "1.5"}, {"count", ""}, {"count", " 1"},
        {"ratio", "x"}, {"marker", "1"}, {"marker", ""}, {"note", std::string(KS_MSG_MAX + 1, 'm')}, {"nosuch", "1"},
    };
    for (auto& c : refused) {
        Result r = run({"set", c.name, c.value});
        EXPECT_EQ(r.code, 2) << c.name << " " << c.value;
        EXPECT_TRUE(one_error_line(r)) << r.err;
    }
    EXPECT_EQ(get("count"), "count=12\n") << "a refused set changed the value";
}

TEST_F(KstagTest, WaitEndsOnASetFromAnotherProcessOrTimesOut) {
    // Waits on trigger for up to 20 seconds, running in the background.
    Kstag w({"wait", "trigger", "20"});
    // The waiter takes the tag's write count when it starts: keep setting
    // until it has seen one of the writes.
    for (int i = 0; i < 100 && w.running(); ++i) {
        // Each set is a separate kstag process. Up to 100 tries 100 ms apart gives about 10
        // seconds for the waiter to see one.
        ASSERT_EQ(run({"set", "trigger", "5"}).code, 0);
        usleep(100000);
    }
    // The waiter exits 0 and prints the value it woke on.
    EXPECT_EQ(w.finish(), 0) << w.err;
    EXPECT_EQ(w.out, "trigger=5\n");
    // With no set, a 0.2-second wait ends with code 1 and one error line. A non-numeric time is a
    // usage error, code 2.
    Result t = run({"wait", "trigger", "0.2"});
    EXPECT_EQ(t.code, 1);
    EXPECT_TRUE(one_error_line(t)) << t.err;
    EXPECT_EQ(run({"wait", "trigger", "soon"}).code, 2);
}

TEST_F(KstagTest, StopEndsTheTasksWaitAndTasksListsIt) {
    // The child writes one byte here after registering as KSFM, so the parent runs tasks and stop
    // only once the task exists.
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        // The child starts from reset kernel state before registering the task and looking up
        // trigger.
        kernel_db_reset();
        int16_t t = kernel_init_task("KSFM", "Kestrane File Manager");
        tag_ref trig = NO_TAG;
        kernel_find_tag("trigger", &trig, nullptr);
        // Exit code 3 tells the parent that the report write failed or that no valid task id was
        // returned.
        if (write(report[1], "r", 1) != 1 || t <= 0) _exit(3);
        int index = 0;
        int16_t v = 0;
        // Blocks on trigger. The child exits 0 only if change_wait returns nonzero and
        // kernel_test_term reports 1 (a termination request); otherwise it exits 4.
        int r = change_wait(t, &trig, 1, &index, &v);
        int code = r != 0 && kernel_test_term(t) == 1 ? 0 : 4;
        // Deregisters, so a later stop finds no task.
        kernel_exit_task(t);
        _exit(code);
    }
    close(report[1]);
    pollfd p{report[0], POLLIN, 0};
    char c;
    // Waits up to 10 seconds for the child's byte. ready is asserted only after cleanup, so a
    // failure can't leave the child waiting.
    bool ready = poll(&p, 1, 10000) == 1 && read(report[0], &c, 1) == 1;
    close(report[0]);
    // tasks and stop run before any assertion, so stop always reaches the child's wait.
    Result tasks = run({"tasks"});
    Result stop = run({"stop", "KSFM"});
    int st = -1;
    // Gives the child up to 200 × 50 ms = 10 seconds to exit on the stop. If it is still there, it
    // is killed and reaped so st is always filled.
    for (int i = 0; i < 200 && waitpid(child, &st, WNOHANG) == 0; ++i) usleep(50000);
    if (kill(child, SIGKILL) == 0) waitpid(child, &st, 0);
    ASSERT_TRUE(ready);
    EXPECT_EQ(tasks.code, 0);
    // The tasks line carries the task number and name, then the child's pid, "running" and the
    // description given at registration.
    EXPECT_NE(tasks.out.find("0x0100 KSFM"), std::string::npos) << tasks.out;
    EXPECT_NE(tasks.out.find(std::to_string(child) + " running  Kestrane File Manager\n"), std::string::npos) << tasks.out;
    EXPECT_EQ(stop.code, 0) << stop.err;
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0) << "change_wait did not end with a termination request";
    // With the task gone, a second stop is refused and tasks prints nothing.
    Result none = run({"stop", "KSFM"});
    EXPECT_EQ(none.code, 2) << "the task deregistered";
    EXPECT_TRUE(one_error_line(none));
    EXPECT_EQ(run({"tasks"}).out, "");
}

TEST_F(KstagTest, BadDefinitionsNameTheLineAndLeaveTheFile) {
    ASSERT_EQ(run({"set", "count", "99"}).code, 0);
    std::string before = kstest::read_file(db);
    kstest::write_file(dir / "bad", "tag a analog\n# fine\ntag b colour\n");
    Result r = run({"init", dir / "bad"});
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(one_error_line(r)) << r.err;
    EXPECT_NE(r.err.find("line 3"), std::string::npos) << r.err;
    // A failed init leaves the tag file byte-for-byte as it was, so count keeps 99.
    EXPECT_EQ(kstest::read_file(db), before);
    EXPECT_EQ(get("count"), "count=99\n");
    // A definitions file that doesn't exist is refused the same way.
    Result missing = run({"init", dir / "nosuch"});
    EXPECT_EQ(missing.code, 2);
    EXPECT_TRUE(one_error_line(missing));
    // A good init rebuilds the file from Defs, so count returns to its starting -7.
    ASSERT_EQ(run({"init", dir / "defs"}).code, 0);
    EXPECT_EQ(get("count"), "count=-7\n") << "init recreates the file";
}

// --help exits 0 and names every command with its arguments.
TEST_F(KstagTest, HelpAndUsageErrors) {
    Result h = run({"--help"});
    EXPECT_EQ(h.code, 0);
    for (const char* cmd : {"init DEFS", "list", "get NAME", "set NAME VALUE", "wait NAME [SECS]", "stop TASK", "tasks"})
        EXPECT_NE(h.out.find(cmd), std::string::npos) << cmd;
    // No arguments, an unknown command, a missing value and a surplus argument each give code 2
    // and one error line.
    for (std::vector<std::string> args : {std::vector<std::string>{}, {"frobnicate"}, {"set", "count"}, {"list", "x"}}) {
        Result r = run(args);
        EXPECT_EQ(r.code, 2);
        EXPECT_TRUE(one_error_line(r)) << r.err;
    }
    // Without KSRTDB no tag file can be found, so get is refused. TearDown unsets it again without
    // harm.
    unsetenv("KSRTDB");
    Result r = run({"get", "count"});
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(one_error_line(r)) << r.err;
}

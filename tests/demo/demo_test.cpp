// scripts/demo end to end, with the programs of the build under test: the
// whole scenario passes, an interrupted run and a kept node both end with
// no process and no temporary file left.  Each run gets a temporary
// directory of its own as TMPDIR; every process the demo starts inherits
// it, which is how the processes it left behind are found.
#include "tests/testlib/testlib.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int DEMO_MS = 240000;   // the scenario takes seconds; this only bounds a hang
constexpr int STOP_MS = 30000;

class DemoRun {
public:
    // Starts scripts/demo with the extra argument (if any), TMPDIR and
    // KSFM_BUILD set for it alone; its output goes to out.
    DemoRun(const std::string& tmpdir, const std::string& out, const std::vector<std::string>& args = {}) {
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);   // its own group, so that a left-over can be killed as one
            int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
            setenv("TMPDIR", tmpdir.c_str(), 1);
            setenv("KSFM_BUILD", kstest::build_dir().c_str(), 1);
            std::string script = kstest::source_dir() + "/scripts/demo";
            std::vector<char*> argv = {const_cast<char*>(script.c_str())};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~DemoRun() {
        if (pid_ > 0) {
            kill(-pid_, SIGKILL);
            int st;
            while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
            }
        }
    }
    DemoRun(const DemoRun&) = delete;
    DemoRun& operator=(const DemoRun&) = delete;

    // The exit code once it ended within ms; -1 on time-out, -2 when a
    // signal ended it.
    int wait_exit(int ms) {
        for (int waited = 0;; waited += 20) {
            int st = 0;
            pid_t r = waitpid(pid_, &st, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                return WIFEXITED(st) ? WEXITSTATUS(st) : -2;
            }
            if (waited >= ms) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // A Ctrl-C at a terminal: SIGINT to the whole foreground group, the
    // script and whatever command of it is running.
    void interrupt() { kill(-pid_, SIGINT); }

private:
    pid_t pid_ = -1;
};

// The processes whose environment holds TMPDIR=tmpdir.
std::vector<pid_t> processes_of(const std::string& tmpdir) {
    std::vector<pid_t> found;
    const std::string mark = "TMPDIR=" + tmpdir;
    DIR* proc = opendir("/proc");
    if (!proc) return found;
    while (dirent* e = readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        if (*end || pid <= 0 || pid == getpid()) continue;
        std::string env = kstest::read_file(std::string("/proc/") + e->d_name + "/environ");
        for (size_t at = 0; at < env.size();) {
            size_t stop = env.find('\0', at);
            if (stop == std::string::npos) stop = env.size();
            if (env.compare(at, stop - at, mark) == 0) found.push_back(static_cast<pid_t>(pid));
            at = stop + 1;
        }
    }
    closedir(proc);
    return found;
}

template <class F>
bool wait_until(F cond, int ms) {
    for (int waited = 0; waited <= ms; waited += 20) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::vector<std::string> entries(const std::string& path) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(path)) names.push_back(e.path().filename());
    return names;
}

class Demo : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(tmp); }
    // Nothing of the demo may be left: no process, no file.  What is left
    // is killed, so that one failure does not leak into the next test.
    void TearDown() override {
        std::vector<pid_t> left = processes_of(tmp);
        for (pid_t p : left) kill(p, SIGKILL);
        EXPECT_TRUE(left.empty()) << left.size() << " process(es) of the demo left running";
    }
    void expect_nothing_left() {
        EXPECT_TRUE(wait_until([&] { return processes_of(tmp).empty(); }, STOP_MS))
            << "processes of the demo still running\n" << output();
        EXPECT_EQ(entries(tmp), std::vector<std::string>{}) << "temporary files left";
    }
    std::string output() { return kstest::read_file(dir / "demo.out"); }

    kstest::TempDir dir;
    std::string tmp = dir / "tmp";
};

TEST_F(Demo, ScenarioPassesAndLeavesNothing) {
    DemoRun demo(tmp, dir / "demo.out");
    ASSERT_EQ(demo.wait_exit(DEMO_MS), 0) << output();
    EXPECT_NE(output().find("== demo passed"), std::string::npos) << output();
    expect_nothing_left();
}

TEST_F(Demo, InterruptStopsEverything) {
    DemoRun demo(tmp, dir / "demo.out");
    // Interrupted once the task is up and the scenario under way.
    ASSERT_TRUE(wait_until([&] { return output().find("== scenario") != std::string::npos; }, DEMO_MS)) << output();
    demo.interrupt();
    EXPECT_EQ(demo.wait_exit(STOP_MS), 130) << output();
    EXPECT_NE(output().find("demo: interrupted"), std::string::npos) << output();
    expect_nothing_left();
}

TEST_F(Demo, KeptNodeRunsUntilStopped) {
    DemoRun demo(tmp, dir / "demo.out", {"--keep"});
    ASSERT_EQ(demo.wait_exit(DEMO_MS), 0) << output();
    std::string out = output();
    size_t at = out.find("sh " + tmp + "/");
    ASSERT_NE(at, std::string::npos) << out;
    std::string stop = out.substr(at + 3, out.find('\n', at) - at - 3);
    EXPECT_EQ(processes_of(tmp).size(), 3u) << "ksfm, ksspool and ksfmserv should run\n" << out;
    EXPECT_NE(out.find("export KSRTDB="), std::string::npos) << out;

    // The node answers a command fired as the printed lines say.
    std::string env_file = stop.substr(0, stop.size() - 4) + "env";
    std::string drive = "sh -c '. \"" + env_file + "\" && kstag set disk_done 0 && kstag set disk_src C && "
                        "kstag set disk_trig 1 && i=0; until [ \"$(kstag get disk_done)\" = disk_done=1 ]; do "
                        "i=$((i+1)); [ $i -le 20 ] || exit 1; kstag wait disk_done 1 >/dev/null; done; "
                        "kstag get disk_status' >" + (dir / "drive.out") + " 2>&1";
    EXPECT_EQ(std::system(drive.c_str()), 0) << kstest::read_file(dir / "drive.out");
    EXPECT_EQ(kstest::read_file(dir / "drive.out"), "disk_status=0\n");

    std::string cmd = "sh " + stop + " >" + (dir / "stop.out") + " 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << kstest::read_file(dir / "stop.out");
    expect_nothing_left();
}

}  // namespace

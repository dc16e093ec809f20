// The option scan: values after their letter, several options in one
// argument, module options ending the scan; and through the program, the
// log file decision and the time-out lines.
#include "KSFMLib/ksfmlib.h"
#include "support/support.h"
#include "task/task.h"
#include "tests/task/harness.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

struct OptionsTest : ::testing::Test {
    void SetUp() override {
        trace_reset();
        fm_options_reset();
    }
    void TearDown() override {
        trace_reset();
        fm_options_reset();
    }
    void scan(std::initializer_list<const char*> args) {
        for (const char* a : args) fm_options(a);
    }
};

}  // namespace

TEST_F(OptionsTest, NoArgumentsKeepsDefaults) {
    scan({});
    for (int i = 0; i < TRACE_LEVELS; ++i) EXPECT_EQ(Task_levels[i] + Net_levels[i], 0);
    EXPECT_FALSE(Fm_opts.log);
    EXPECT_FALSE(Fm_opts.names_unchanged);
    EXPECT_EQ(Fm_opts.login_timeout + Fm_opts.recv_timeout + Fm_opts.ack_timeout, 0);
}

TEST_F(OptionsTest, ValuesAndFlags) {
    scan({"-a20 -c -f", "-g7", "-r3 -s4 -t -w9", "-x2", "x-l", nullptr, "-", "-q -d 5"});
    EXPECT_EQ(Fm_opts.ack_timeout, 20);
    EXPECT_TRUE(Fm_opts.names_unchanged);
    EXPECT_TRUE(Trace_opts.source_prefix);
    EXPECT_EQ(Fm_opts.login_timeout, 7);
    EXPECT_EQ(Fm_opts.recv_timeout, 3);
    EXPECT_EQ(Trace_opts.checkpoint_every, 4);
    EXPECT_TRUE(Trace_opts.time_prefix);
    EXPECT_EQ(Trace_opts.rotate_every, 9);
    EXPECT_TRUE(Fm_opts.log);                 // "x-l": characters before the minus are skipped
    for (int i = 0; i < TRACE_LEVELS; ++i) {
        EXPECT_EQ(Net_levels[i], 2);
        EXPECT_EQ(Task_levels[i], 5);         // "-d 5": blanks before the number are skipped
    }
}

TEST_F(OptionsTest, ModuleOptionEndsTheArgument) {
    scan({"-D5 -l"});
    EXPECT_EQ(Task_levels[4], 5);
    EXPECT_EQ(Task_levels[0], 5);
    EXPECT_FALSE(Fm_opts.log);
    scan({"-D5", "-l"});
    EXPECT_TRUE(Fm_opts.log);
}

TEST_F(OptionsTest, ValueMustFollowItsLetter) {
    scan({"-d", "5"});
    EXPECT_EQ(Task_levels[0], 0);
    scan({"-a0"});
    EXPECT_EQ(Fm_opts.ack_timeout, 0);
}

// Through the program: whether a log file appears, and the time-out lines.
namespace {

struct ProgramOptions {
    std::vector<std::string> args;
    bool log;
    std::vector<std::string> lines;      // expected in the output
    std::vector<std::string> absent;     // not in the output
};

std::string log_dir(const kt6::App& app) { return app.app() + "/NODE1/shared/operator/log"; }

bool has_log(const kt6::App& app) {
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(log_dir(app), ec))
        if (e.path().extension() == ".log") return true;
    return false;
}

}  // namespace

TEST(ProgramOptionsTest, LogAndTimeouts) {
    const ProgramOptions cases[] = {
        {{}, false, {}, {"timeout for"}},
        {{"-l"}, false, {}, {}},
        {{"-l", "-d1"}, true, {}, {}},
        {{"-l -x1"}, true, {}, {}},
        {{"-D5 -l"}, false, {}, {}},
        {{"-D5", "-l"}, true, {}, {}},
        {{"-d 5", "-l"}, true, {}, {}},
        {{"-d", "5", "-l"}, false, {}, {}},
        {{"-a0", "-g20"}, false, {"timeout for login = 20\n"}, {"timeout for ack", "timeout for recv"}},
        {{"-g0 -r9 -a30"}, false, {"timeout for recv = 9\n", "timeout for ack = 30\n"}, {"timeout for login"}},
    };
    for (const ProgramOptions& c : cases) {
        std::string name;
        for (const std::string& a : c.args) name += "[" + a + "]";
        SCOPED_TRACE(name);
        kt6::App app("tag go digital\n");
        ASSERT_TRUE(app.ok());
        ASSERT_EQ(app.build_ct("COPY trigger=go source=a destination=b\n"), 0);
        kt6::Program ksfm(app, "ksfm", c.args);
        ASSERT_TRUE(app.wait_value("ksfm_status", "1"));
        EXPECT_EQ(kernel_request_term("KSFM"), 1);
        EXPECT_EQ(ksfm.wait(), 0);
        EXPECT_EQ(has_log(app), c.log);
        std::string out = ksfm.output();
        for (const std::string& l : c.lines) EXPECT_NE(out.find(l), std::string::npos) << out;
        for (const std::string& l : c.absent) EXPECT_EQ(out.find(l), std::string::npos) << out;
    }
}

// The log file of the real program: named by today's date below
// KSNAME/KSDOMAIN/KSUSER/log, rotated by -w (.000 first, then .111), with
// the source prefix of -f on every record.
TEST(ProgramOptionsTest, LogFileNamedByDateAndRotated) {
    kt6::App app("tag go digital\n");
    ASSERT_TRUE(app.ok());
    ASSERT_EQ(app.build_ct("9 trigger=go\n"), 0);
    char date[8];
    date_text(date, sizeof date, 6);
    kt6::Program ksfm(app, "ksfm", {"-l -d10 -w2 -f"});
    ASSERT_TRUE(app.wait_value("ksfm_status", "1"));
    for (int k = 0; k < 3; ++k) {
        app.set_i16("go", 1);
        app.set_i16("go", 0);
    }
    EXPECT_EQ(kernel_request_term("KSFM"), 1);
    EXPECT_EQ(ksfm.wait(), 0);
    std::string base = log_dir(app) + "/fm" + std::string(date, 6);
    EXPECT_TRUE(kstest::file_exists(base + ".log"));
    std::string first = kstest::read_file(base + ".000");
    std::string later = kstest::read_file(base + ".111");
    // Two records a file: the first two of the run, and two later ones.
    EXPECT_NE(first.find("[    fcmain:"), std::string::npos) << first;
    EXPECT_NE(first.find("] fcmain: ksfm's log in :<"), std::string::npos) << first;
    EXPECT_FALSE(later.empty());
    EXPECT_EQ(later.rfind("[", 0), 0u) << later;
}

// Trace levels from module options, prefixes, checkpoints and rotation.
#include "platform/base/base.h"
#include "task/task.h"
#include "tests/testlib/testlib.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <regex>

namespace {

// The levels and options are globals, so they are reset around every test; dir gives each test its
// own place for log files.
struct TraceTest : ::testing::Test {
    void SetUp() override { trace_reset(); }
    void TearDown() override { trace_reset(); }
    kstest::TempDir dir;
};

}  // namespace

TEST_F(TraceTest, ModuleOptionsSetLevelAndEntryZero) {
    // "D7" sets entry 'D' - 'A' + 1 = 4 of Task_levels; an N after the letter, in either case
    // ("DN7", "Cn3"), selects Net_levels instead. A lowercase module letter ("d5") or no letter
    // ("5") is refused with 0 and leaves entry 0 at 7.
    EXPECT_EQ(trace_option("D7"), 1);
    EXPECT_EQ(Task_levels['D' - 'A' + 1], 7);
    EXPECT_EQ(Task_levels[0], 7);
    EXPECT_EQ(trace_option("DN7"), 1);
    EXPECT_EQ(Net_levels['D' - 'A' + 1], 7);
    EXPECT_EQ(Net_levels[0], 7);
    EXPECT_EQ(trace_option("Cn3"), 1);
    EXPECT_EQ(Net_levels[3], 3);
    EXPECT_EQ(Net_levels[0], 7);  // entry 0 only rises
    EXPECT_EQ(trace_option("d5"), 0);
    EXPECT_EQ(trace_option("5"), 0);
    EXPECT_EQ(Task_levels[0], 7);
}

TEST_F(TraceTest, LevelTestedBeforeFormatting) {
    int formatted = 0;
    auto count = [&]() { ++formatted; return 1; };
    // TRACE tests the level before it evaluates its arguments, so count() runs only once entry 4
    // is raised to 1.
    TRACE(1, "%d\n", count());
    EXPECT_EQ(formatted, 0);
    Task_levels[4] = 1;
    testing::internal::CaptureStdout();
    TRACE(1, "%d\n", count());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "1\n");
    EXPECT_EQ(formatted, 1);
}

TEST_F(TraceTest, SourcePrefix) {
    Trace_opts.source_prefix = true;
    Task_levels[4] = 1;
    testing::internal::CaptureStdout();
    TRACE(1, "hello\n");
    // __LINE__ - 1 is the line of the TRACE above; the prefix shows the file name without
    // directory or extension and the line in four digits.
    int line = __LINE__ - 1;
    char want[64];
    std::snprintf(want, sizeof want, "[trace_test:%04d] hello\n", line);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), want);
}

TEST_F(TraceTest, CheckpointKeepsEveryRecord) {
    Trace_opts.checkpoint_every = 3;
    std::string log = dir / "fm240307.log";
    ASSERT_EQ(trace_open(log.c_str()), 0);
    testing::internal::CaptureStdout();
    // fm_trace also echoes each record to stdout, captured here only to keep it out of the test
    // output; r6 comes after the last checkpoint and still reaches the file through trace_close.
    for (int i = 0; i < 7; ++i) fm_trace("r%d\n", i);
    testing::internal::GetCapturedStdout();
    trace_close();
    EXPECT_EQ(kstest::read_file(log), "r0\nr1\nr2\nr3\nr4\nr5\nr6\n");
}

TEST_F(TraceTest, RotationNamesZeroThenOnes) {
    Trace_opts.rotate_every = 2;
    Trace_opts.checkpoint_every = 2;  // checkpoint first, then rotation, same record
    std::string log = dir / "fm240307.log";
    ASSERT_EQ(trace_open(log.c_str()), 0);
    testing::internal::CaptureStdout();
    // With both counts at 2, the first rotated file ends in .000 and a later one in .111; the log
    // itself keeps only r7, written after the last rotation.
    for (int i = 1; i <= 7; ++i) fm_trace("r%d\n", i);
    testing::internal::GetCapturedStdout();
    trace_close();
    EXPECT_EQ(kstest::read_file(dir / "fm240307.000"), "r1\nr2\n");
    EXPECT_EQ(kstest::read_file(dir / "fm240307.111"), "r5\nr6\n");
    EXPECT_EQ(kstest::read_file(log), "r7\n");
}

TEST_F(TraceTest, TimePrefixAfterSourcePrefix) {
    Trace_opts.source_prefix = true;
    Trace_opts.time_prefix = true;
    testing::internal::CaptureStdout();
    // trace_source gives file and line for the next record: the directory is dropped, the name cut
    // to ten characters and 7 shown as 0007.
    trace_source("/x/y/a_very_long_module.cpp", 7);
    fm_trace("x\n");
    std::string out = testing::internal::GetCapturedStdout();
    // "[%10.10s:%4.4ld] " then the ctime form without its newline.
    EXPECT_TRUE(std::regex_match(out, std::regex(R"(\[a_very_lon:0007\] \[\w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4}\] x\n)")))
        << out;
}

TEST_F(TraceTest, FailedReopenEndsLoggingQuietly) {
    Trace_opts.checkpoint_every = 1;
    std::string log = dir / "fm240307.log";
    ASSERT_EQ(trace_open(log.c_str()), 0);
    // A checkpoint after every record opens the log again, and that open fails at the first one:
    // "one" is already in the file, "two" reaches only stdout, and trace_path becomes empty.
    sys_fault_arm("open", 1, EACCES);
    testing::internal::CaptureStdout();
    fm_trace("one\n");
    fm_trace("two\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "one\ntwo\n");
    sys_fault_clear();
    EXPECT_STREQ(trace_path(), "");
    EXPECT_EQ(kstest::read_file(log), "one\n");
}

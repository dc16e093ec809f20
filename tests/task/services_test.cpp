// The task services in this process against a real tag file: the error
// report, the refusal notice, and the allocation that ends the task rather
// than return nothing.
#include "support/support.h"
#include "task/task.h"
#include "tests/task/harness.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

struct ServicesTest : ::testing::Test {
    kt6::App app;
    void SetUp() override {
        ASSERT_TRUE(app.ok());
        Task.id = KS_TOOL;
        Task.message_tag = kt6::ref("ksfm_msg");
        Task.status_tag = kt6::ref("ksfm_status");
    }
    void TearDown() override {
        Task.message_tag = NO_TAG;
        Task.status_tag = NO_TAG;
        trace_reset();
    }
};

}  // namespace

TEST_F(ServicesTest, ErrorReportAndItsTrace) {
    Task_levels[4] = 1;
    testing::internal::CaptureStdout();
    fm_error("Cannot open file", "C:\\x.txt");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(app.text("ksfm_msg"), "Cannot open file: C:\\x.txt");
    // The time goes only into the trace, in the calendar form of ctime.
    EXPECT_TRUE(std::regex_match(out, std::regex("Cannot open file: C:\\\\x\\.txt\r\n\\w{3} \\w{3} [ \\d]\\d \\d\\d:\\d\\d:\\d\\d \\d{4}\n\r\n")))
        << out;
    // The text is cut at 339 characters.
    std::string detail(400, 'd');
    fm_error("M", detail.c_str());
    EXPECT_EQ(app.text("ksfm_msg"), "M: " + detail.substr(0, FM_ERROR_MAX - 3));
    EXPECT_EQ(app.i16("ksfm_status"), 0);  // an error leaves the task status alone
}

TEST_F(ServicesTest, NoticeSetsStatusTwo) {
    fm_notice("refused");
    EXPECT_EQ(app.text("ksfm_msg"), "refused");
    EXPECT_EQ(app.i16("ksfm_status"), TASK_NOTICE);
    // Without a status tag only the message is written.
    Task.status_tag = NO_TAG;
    app.set_i16("ksfm_status", 7);
    fm_notice("again");
    EXPECT_EQ(app.text("ksfm_msg"), "again");
    EXPECT_EQ(app.i16("ksfm_status"), 7);
}

TEST_F(ServicesTest, AllocationOfNothingEndsTheTask) {
    std::string text = kt6::text_of("NULLSIZE");
    void* p = fm_alloc(3);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(static_cast<unsigned char*>(p)[2], 0);
    std::free(p);
    app.set_i16("ksfm_status", 1);
    EXPECT_EXIT(fm_alloc(0), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(app.text("ksfm_msg"), text);
    EXPECT_EQ(app.i16("ksfm_status"), 0);
}

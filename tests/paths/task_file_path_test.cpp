// fm_task_file_path against a real tag database: the task's own tree under
// the application directory, built from the runtime values.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/kernel/kernel.h"
#include "support/support.h"
#include "tests/testlib/testlib.h"

namespace {

// Turns every forward slash into a backslash, so an expected path built from host-style pieces can
// be compared with the backslash-separated result, e.g. "a/b" becomes "a\b".
std::string win(const std::string& host) {
    std::string w = host;
    for (char& c : w)
        if (c == '/') c = '\\';
    return w;
}

class TaskFilePath : public ::testing::Test {
protected:
    // Creates a tag database at tags.db in the test's temporary directory from the given
    // definition lines, then opens it. Both are fatal assertions inside a void helper, so a
    // failure ends only the helper, and the test goes on to its own checks.
    void use_db(const std::string& defs) {
        char err[256];
        std::string path = tmp_ / "tags.db";
        ASSERT_EQ(kernel_db_create(path.c_str(), defs.c_str(), err, sizeof err), 0) << err;
        ASSERT_EQ(kernel_db_open(path.c_str()), KE_OK);
    }
    // Resets the kernel database after every test so the next test starts without the previous
    // definitions.
    void TearDown() override { kernel_db_reset(); }
    kstest::TempDir tmp_;
};

TEST_F(TaskFilePath, BuildsAndCreatesTheTree) {
    std::string app = tmp_ / "app";
    use_db("env KSAPP " + app + "\nenv KSNAME NODE1\nenv KSDOMAIN shared\nenv KSUSER op\n");
    char out[256];
    // The path is KSAPP, then KSNAME, KSDOMAIN and KSUSER, then the directory and the file name.
    // The directories are created on the way, but the file itself is not.
    ASSERT_EQ(fm_task_file_path(out, "spool", "ksfm.tmp"), 0);
    EXPECT_EQ(std::string(out), win(app + "/NODE1/shared/op/spool/ksfm.tmp"));
    EXPECT_TRUE(kstest::file_exists(app + "/NODE1/shared/op/spool"));
    EXPECT_FALSE(kstest::file_exists(app + "/NODE1/shared/op/spool/ksfm.tmp"));
    // Once more over the existing tree.
    ASSERT_EQ(fm_task_file_path(out, "type", "t1.txt"), 0);
    EXPECT_EQ(std::string(out), win(app + "/NODE1/shared/op/type/t1.txt"));
    EXPECT_TRUE(kstest::file_exists(app + "/NODE1/shared/op/type"));
}

TEST_F(TaskFilePath, MissingRuntimeValueCreatesNothing) {
    std::string app = tmp_ / "app";
    use_db("env KSAPP " + app + "\nenv KSNAME NODE1\nenv KSDOMAIN shared\n");
    char out[256];
    // Pre-filled so the check below proves that a failing call clears the buffer rather than
    // leaving it untouched.
    std::strcpy(out, "stale");
    EXPECT_EQ(fm_task_file_path(out, "spool", "ksfm.tmp"), -1);
    EXPECT_STREQ(out, "");
    EXPECT_FALSE(kstest::file_exists(app));
}

TEST_F(TaskFilePath, PathLongerThanTheFieldIsRefused) {
    // The components add up to 100 + 60 + 60 characters before the temporary directory, the
    // separators and the tail are counted, so the assembled path cannot fit.
    std::string app = tmp_ / std::string(100, 'a');
    use_db("env KSAPP " + app + "\nenv KSNAME " + std::string(60, 'n') + "\nenv KSDOMAIN " +
           std::string(60, 'd') + "\nenv KSUSER op\n");
    char out[256];
    EXPECT_EQ(fm_task_file_path(out, "spool", "ksfm.tmp"), -1);
    EXPECT_STREQ(out, "");
}

}  // namespace

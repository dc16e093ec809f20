// Output files and the display window, in this process against a real tag
// file: the file name, writing, reading back, and the windows that
// show_lines fills.
#include "platform/base/base.h"
#include "support/support.h"
#include "task/task.h"
#include "tests/task/harness.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace {

// Ten message tags, line1 to line10, form the window; num and pos are analog tags for the cases
// that need a tag of another type.
std::string line_defs() {
    std::string d;
    for (int k = 1; k <= 10; ++k) d += "tag line" + std::to_string(k) + " message\n";
    d += "tag num analog\ntag pos analog\n";
    return d;
}

// gtest builds a fresh fixture, and with it a fresh App with these tags, for every test; entry
// stands for a DIR command whose window is tags with line1 first, so at position 0 tag k shows
// file line k.
struct WindowTest : ::testing::Test {
    kt6::App app{line_defs()};
    cmd_entry entry{};
    tag_ref tags[10];

    // Task and Cmd_table are process-wide globals, which is why TearDown puts each back; the spool
    // test below shows that Task.id, the app directory and the user all go into the output file's
    // path.
    void SetUp() override {
        ASSERT_TRUE(app.ok());
        Task.id = KS_TOOL;
        Task.app_dir = app.app().c_str();
        ks_copy(Cmd_table.user, "operator");
        entry.record.code = CMD_DIR;
        entry.record.position = NO_TAG;
        // The index picks the output file: write_lines fills the one for 4, and index 33 below
        // names one that is never written.
        entry.index = 4;
        for (int k = 0; k < 10; ++k) tags[k] = kt6::ref(("line" + std::to_string(k + 1)).c_str());
        entry.line_tags = tags;
        entry.line_count = 10;
        Cmd_table.current = &entry;
    }
    void TearDown() override {
        tf_close();
        sys_fault_clear();
        Cmd_table.current = nullptr;
        Cmd_table.user[0] = '\0';
        Task.app_dir = nullptr;
    }
    void write_lines(int n) {
        ASSERT_EQ(create_if_file(), 0);
        for (int k = 1; k <= n; ++k) ASSERT_EQ(tf_puts(("line " + std::to_string(k)).c_str()), 0);
        tf_close();
    }
    // Tag contents as "n" for "line n" and "-" for the empty text.
    std::string window() {
        std::string w;
        for (int k = 1; k <= 10; ++k) {
            std::string t = app.text(("line" + std::to_string(k)).c_str());
            w += (w.empty() ? "" : " ") + (t.empty() ? std::string("-") : t.substr(5));
        }
        return w;
    }
};

}  // namespace

TEST(TypeFileNameTest, UserInstanceAndIndex) {
    char name[32];
    ct_file_name("operator", 0x0103 >> 8, 5, name, sizeof name);
    EXPECT_STREQ(name, "fm036C01.$05");
    // Only 16 characters count; a negative sum shows all eight digits.
    ct_file_name("operatoroperatorXYZ", 2, 17, name, sizeof name);
    char want[32];
    std::snprintf(want, sizeof want, "fm%.4X02.$17", unsigned(2 * 876));
    EXPECT_STREQ(name, want);
    // These bytes count as -1 and -2 here, and their sum -3 prints as FFFFFFFD.
    ct_file_name("\xff\xfe", 0, 0, name, sizeof name);
    EXPECT_STREQ(name, "fmFFFFFFFD00.$00");
}

TEST_F(WindowTest, FileLiesInTheUsersSpoolDirectory) {
    Task.id = 0x0103;
    std::string path = ct_to_filename(5);
    Task.id = KS_TOOL;
    std::string dir = app.app() + "/NODE1/shared/operator/spool";
    EXPECT_TRUE(std::filesystem::is_directory(dir));
    std::string want = dir + "/fm036C01.$05";
    // Every '/' of the expected path becomes '\', so ct_to_filename is expected to join the parts
    // with backslashes.
    for (char& c : want) c = c == '/' ? '\\' : c;
    EXPECT_EQ(path, want);
}

struct WindowCase {
    int lines;
    int position;
    const char* shown;
    int result;
};

TEST_F(WindowTest, Windows) {
    const WindowCase cases[] = {
        {4, 0, "1 2 3 4 - - - - - -", CMD_PAST_END},
        {4, 2, "3 4 - - - - - - - -", CMD_PAST_END},
        {4, -3, "- - - 1 2 3 4 - - -", CMD_PAST_END},
        {30, 25, "26 27 28 29 30 - - - - -", CMD_PAST_END},
        {30, 10, "11 12 13 14 15 16 17 18 19 20", CMD_DONE},
        {10, 0, "1 2 3 4 5 6 7 8 9 10", CMD_DONE},
    };
    for (const WindowCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.lines) + " lines at " + std::to_string(c.position));
        write_lines(c.lines);
        EXPECT_EQ(show_lines(&entry, c.position), c.result);
        EXPECT_EQ(window(), c.shown);
    }
}

TEST_F(WindowTest, OtherTagTypesAreSkippedWithTheirLine) {
    write_lines(4);
    tags[1] = kt6::ref("num");
    kt6::App& a = app;
    a.set_text("line2", "untouched");
    EXPECT_EQ(show_lines(&entry, 0), CMD_PAST_END);
    EXPECT_EQ(a.text("line1"), "line 1");
    EXPECT_EQ(a.text("line2"), "untouched");
    EXPECT_EQ(a.text("line3"), "line 3");   // line 2 is shown nowhere
    EXPECT_EQ(a.i16("num"), 0);
}

TEST_F(WindowTest, MissingFileEmptiesTheWindow) {
    for (int k = 1; k <= 10; ++k) app.set_text(("line" + std::to_string(k)).c_str(), "line 0");
    entry.index = 33;  // never written
    EXPECT_EQ(show_lines(&entry, 0), CMD_PAST_END);
    EXPECT_EQ(window(), "- - - - - - - - - -");
}

TEST_F(WindowTest, NoLineTagsOrNoListing) {
    write_lines(2);
    // A window needs both a listing command and line tags: COPY with tags and TYPE without them
    // both give CMD_NO_LINES.
    entry.record.code = CMD_COPY;
    EXPECT_EQ(show_lines(&entry, 0), CMD_NO_LINES);
    entry.record.code = CMD_TYPE;
    entry.line_tags = nullptr;
    entry.line_count = 0;
    EXPECT_EQ(show_lines(&entry, 0), CMD_NO_LINES);
}

TEST_F(WindowTest, ShowCmdReadsThePositionTag) {
    write_lines(4);
    entry.record.position = kt6::ref("pos");
    app.set_i16("pos", 3);
    EXPECT_EQ(show_cmd(&entry), CMD_PAST_END);
    EXPECT_EQ(window(), "4 - - - - - - - - -");
    entry.record.position = kt6::ref("line1");  // not analog: position 0
    EXPECT_EQ(show_cmd(&entry), CMD_PAST_END);
    EXPECT_EQ(window(), "1 2 3 4 - - - - - -");
}

TEST_F(WindowTest, LongLinesComeInPieces) {
    ASSERT_EQ(create_if_file(), 0);
    std::string long_line(600, 'x');
    ASSERT_EQ(tf_write(long_line.data(), long_line.size()), 0);
    ASSERT_EQ(tf_puts(""), 0);
    tf_close();
    ASSERT_EQ(tf_seek(entry.index, 0), 0);
    const char* piece = tf_gets();
    // tf_gets returns the long line in two pieces, first TF_LINE - 1 characters, then the other
    // 600 - (TF_LINE - 1); nullptr follows at the end.
    ASSERT_NE(piece, nullptr);
    EXPECT_EQ(std::strlen(piece), size_t(TF_LINE - 1));
    piece = tf_gets();
    ASSERT_NE(piece, nullptr);
    EXPECT_EQ(std::strlen(piece), size_t(600 - (TF_LINE - 1)));
    EXPECT_EQ(tf_gets(), nullptr);
    EXPECT_EQ(tf_seek(entry.index, 5), 1);
}

TEST_F(WindowTest, WriteFailureForgetsTheFile) {
    ASSERT_EQ(create_if_file(), 0);
    // Only the first write fails, with ENOSPC; after the fault is cleared, later tf_puts and
    // tf_write calls still return -1, so one failure leaves no file to write to.
    sys_fault_arm("write", 1, ENOSPC);
    std::string block(1 << 16, 'y');
    EXPECT_EQ(tf_write(block.data(), block.size()), -1);
    EXPECT_TRUE(sys_fault_fired());
    sys_fault_clear();
    EXPECT_EQ(tf_puts("later"), -1);
    EXPECT_EQ(tf_write("z", 1), -1);
}

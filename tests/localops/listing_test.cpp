// The listing line, the walk over the plain files of a pattern, rename and
// free space.
#include "tests/localops/local_env.h"

#include <cstring>
#include <ctime>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// A write time given in local time, 31 seconds into the minute.
int64_t local_time(int year, int month, int day, int hour, int minute) {
    // The 31 seconds test that the listing drops seconds: 14:05:31 is shown as 2:05p.
    return static_cast<int64_t>(kstest::local_time(year, month, day, hour, minute, 31));
}

// A search entry built by hand, as dir_line reads one.
find_state entry(const char* name, uint32_t attributes, uint32_t size, int64_t when) {
    find_state fs{};
    fs.attributes = attributes;
    fs.size = size;
    fs.write_time = when;
    ks_copy(fs.name, name);
    return fs;
}

// Pads a name to the 49-column name field. Callers pass names of at most 49 characters.
std::string pad(const std::string& name) { return name + std::string(49 - name.size(), ' '); }

}  // namespace

// Each case gives an entry and the exact listing line. A name's first dot becomes a blank unless
// -c is set: "a.b.c" gives "a b.c" and ".." gives " .". A 60-character name is cut to 49. Times
// are 12-hour: 0:30 shows 12:30a and 12:00 shows 12:00p. Years show two digits, so 1999 shows as
// 99.
TEST_F(LocalOps, DirLineFormat) {
    struct {
        find_state fs;
        bool unchanged;   // option -c
        std::string want;
    } cases[] = {
        {entry("REPORT.TXT", 0, 900, local_time(2024, 3, 7, 14, 5)), false,
         pad("REPORT TXT") + "      900   3-07-24   2:05p"},
        {entry("REPORT.TXT", FA_READONLY, 900, local_time(2024, 3, 7, 14, 5)), true,
         pad("REPORT.TXT") + "      900   3-07-24   2:05p"},
        {entry("a.b.c", 0, 0, local_time(1999, 12, 31, 0, 30)), false, pad("a b.c") + "        0  12-31-99  12:30a"},
        {entry("noon", 0, 123456789, local_time(2007, 10, 1, 12, 0)), false,
         pad("noon") + " 123456789  10-01-07  12:00p"},
        {entry("SUB", FA_DIRECTORY, 4096, local_time(2010, 1, 2, 23, 59)), false,
         pad("SUB") + " <DIR>      1-02-10  11:59p"},
        {entry("..", FA_DIRECTORY, 0, local_time(2010, 1, 2, 11, 59)), false,
         pad(" .") + " <DIR>      1-02-10  11:59a"},
        {entry(std::string(60, 'n').c_str(), 0, 1, local_time(2024, 3, 7, 1, 0)), false,
         std::string(49, 'n') + "        1   3-07-24   1:00a"},
    };
    for (auto& t : cases) {
        Fm_opts.names_unchanged = t.unchanged;
        char line[DIR_LINE_SIZE];
        // dir_line returns its own buffer when it writes a line.
        ASSERT_EQ(dir_line(line, &t.fs), line) << t.fs.name;
        EXPECT_EQ(std::string(line), t.want);
    }
    Fm_opts.names_unchanged = false;
    char line[DIR_LINE_SIZE];
    // Hidden and system entries produce no line and return nullptr.
    find_state hidden = entry(".profile", FA_HIDDEN, 1, 0), system = entry("fifo", FA_SYSTEM, 0, 0);
    EXPECT_EQ(dir_line(line, &hidden), nullptr);
    EXPECT_EQ(dir_line(line, &system), nullptr);
}

// first_file and next_file walk the plain files of the pattern. They skip the dot-file and the
// directory d.log, and end by setting search back to nullptr.
TEST_F(LocalOps, FileWalkGivesFullPathsOfPlainFiles) {
    make(c("logs/a.log"), "a");
    make(c("logs/.h.log"), "h");
    fs::create_directories(c("logs/d.log"));
    make(c("logs/z.log"), "z");
    char pattern[CMD_TEXT] = "C:\\LOGS\\*.LOG";
    char path[LOP_PATH_MAX];
    find_state* search = nullptr;
    std::vector<std::string> got;
    for (char* p = first_file(path, pattern, &search); p; p = next_file(path, &search)) got.push_back(p);
    // first_file rewrites the caller's pattern in place to forward slashes.
    EXPECT_STREQ(pattern, "C:/LOGS/*.LOG");
    EXPECT_EQ(got, (std::vector<std::string>{"C:/LOGS/a.log", "C:/LOGS/z.log"}));
    EXPECT_EQ(search, nullptr);

    char none[CMD_TEXT] = "C:\\LOGS\\*.DOC";
    EXPECT_EQ(first_file(path, none, &search), nullptr);
    // With no match, the result is nullptr, whether or not a path buffer is given.
    EXPECT_EQ(first_file(nullptr, none, &search), nullptr);

    find_state e = entry("new.txt", 0, 0, 0);
    // set_file_part replaces whatever follows the last slash or drive colon with the entry's name.
    struct { const char* path; const char* want; } parts[] = {
        {"C:/A/old.txt", "C:/A/new.txt"}, {"C:old.txt", "C:new.txt"}, {"old.txt", "new.txt"},
    };
    for (auto& t : parts) {
        char buf[LOP_PATH_MAX];
        ks_copy(buf, t.path);
        EXPECT_EQ(set_file_part(buf, sizeof buf, &e), 0);
        EXPECT_STREQ(buf, t.want);
    }
    // "C:/A/new.txt" needs 13 bytes with its terminator, more than 8, so the call returns -1 and
    // leaves the buffer as it was.
    char small[8] = "C:/A/x";
    EXPECT_EQ(set_file_part(small, sizeof small, &e), -1);
    EXPECT_STREQ(small, "C:/A/x");
}

// Rename refuses an existing target and a missing source with LOP_CANTOPEN, and writes no message.
TEST_F(LocalOps, RenameFailsWithoutAMessage) {
    make(c("data/a.txt"), "A");
    make(c("data/b.txt"), "B");
    EXPECT_EQ(l_ren("C:\\DATA\\A.TXT", "C:\\DATA\\B.TXT"), LOP_CANTOPEN);   // the new name exists
    EXPECT_EQ(l_ren("C:\\DATA\\NONE.TXT", "C:\\DATA\\C.TXT"), LOP_CANTOPEN);
    EXPECT_EQ(message(), "");
    EXPECT_EQ(l_ren("C:\\DATA\\A.TXT", "C:\\DATA\\C.TXT"), LOP_OK);
    EXPECT_EQ(kstest::read_file(c("data/C.TXT")), "A");
    // The refused rename left b.txt as it was.
    EXPECT_EQ(kstest::read_file(c("data/b.txt")), "B");
}

// A letter (either case), a letter with a colon, or a number may name the drive. "3" and "26" are
// taken; "Q", "0", "27", "" and "-1" give -1 with nothing written.
TEST_F(LocalOps, DiskFreeNamesTheDrive) {
    struct { const char* text; int want; const char* shown; } cases[] = {
        {"c", 0, "Drive c: "}, {"C:", 0, "Drive C: "}, {"3", 0, "Drive 3: "}, {"26", 0, "Drive 2: "},
        {"Q", -1, ""}, {"0", -1, ""}, {"27", -1, ""}, {"", -1, ""}, {"-1", -1, ""},
    };
    for (auto& t : cases) {
        char out[DISK_TEXT_SIZE] = "";
        EXPECT_EQ(disk_free(t.text, out), t.want) << t.text;
        // Only the start is compared, since the free byte count depends on the host.
        EXPECT_EQ(std::string(out).substr(0, std::strlen(t.shown)), t.shown) << t.text;
        if (t.want == 0) {
            EXPECT_NE(std::string(out).find(" bytes free ("), std::string::npos) << out;
        }
    }
    // l_disk turns disk_free's -1 into LOP_CANTOPEN.
    EXPECT_EQ(l_disk("Q"), LOP_CANTOPEN);
    EXPECT_EQ(l_disk("c"), LOP_OK);
}

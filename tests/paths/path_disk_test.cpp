// The path model against a real disk: search over a list of directories,
// directory chains, entry kinds, the full path of a relative text, and the
// in-place normalisation of command paths.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "support/support.h"
#include "tests/testlib/testlib.h"

namespace {

// The host path of a temporary directory in system form (drive C is "/").
std::string win(const std::string& host) {
    std::string w = "C:" + host;
    for (char& c : w)
        if (c == '/') c = '\\';
    return w;
}

std::string sys_of(const norm_path* np) {
    char buf[PATH_SYS_MAX];
    return ks_path_sys(np, buf, sizeof buf) ? buf : "<null>";
}

// Runs in a temporary directory with drive C mapped to "/"; restores both.
class PathDisk : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(getcwd(old_cwd_, sizeof old_cwd_), nullptr);
        ASSERT_EQ(chdir(tmp_.path().c_str()), 0);
        setenv("KSDRIVES", "C=/", 1);
    }
    void TearDown() override {
        ASSERT_EQ(chdir(old_cwd_), 0);
        unsetenv("KSDRIVES");
        unsetenv("KSPATH");
    }
    kstest::TempDir tmp_;
    char old_cwd_[4096];
};

TEST_F(PathDisk, SearchTakesTheFirstElementThatHasTheFile) {
    mkdir((tmp_ / "a").c_str(), 0755);
    mkdir((tmp_ / "b").c_str(), 0755);
    mkdir((tmp_ / "b/msg").c_str(), 0755);
    mkdir((tmp_ / "c").c_str(), 0755);
    mkdir((tmp_ / "c/msg").c_str(), 0755);
    kstest::write_file(tmp_ / "b/msg/m.txt", "b");
    kstest::write_file(tmp_ / "c/msg/m.txt", "c");
    std::string list = win(tmp_ / "a") + ";" + win(tmp_ / "b") + ";" + win(tmp_ / "c");
    norm_path_ptr found(ks_path_search(list.c_str(), "msg\\m.txt"));
    ASSERT_TRUE(found);
    EXPECT_EQ(sys_of(found.get()), win(tmp_ / "b/msg/m.txt"));
    EXPECT_EQ(found->type, PATH_STAT_FILE);
    // Without a list, KSPATH; relative elements are taken below the
    // current directory.
    setenv("KSPATH", "a,c   ", 1);
    found.reset(ks_path_search(nullptr, "msg/m.txt"));
    ASSERT_TRUE(found);
    EXPECT_EQ(sys_of(found.get()), win(tmp_ / "c/msg/m.txt"));
    EXPECT_EQ(ks_path_search(list.c_str(), "msg\\none.txt"), nullptr);
}

TEST_F(PathDisk, SearchListSplitsAtCommasBeforeSemicolons) {
    // "a,b;c" is a, b and c: the file only below c is found.
    for (const char* d : {"a", "b", "c", "a;b"}) mkdir((tmp_ / d).c_str(), 0755);
    kstest::write_file(tmp_ / "c/f", "");
    norm_path_ptr found(ks_path_search("a,b;c", "f"));
    ASSERT_TRUE(found);
    EXPECT_EQ(sys_of(found.get()), win(tmp_ / "c/f"));
    // "a;b,c" is "a;b" and c: a file in the directory named "a;b" is found.
    kstest::write_file(tmp_ / "a;b/g", "");
    found.reset(ks_path_search("a;b,c", "g"));
    ASSERT_TRUE(found);
    EXPECT_EQ(sys_of(found.get()), win(tmp_ / "a;b/g"));
    kstest::write_file(tmp_ / "b/h", "");
    EXPECT_EQ(ks_path_search("a;b,c", "h"), nullptr);
}

TEST_F(PathDisk, SearchEmptyElementAndDotsMeanTheCurrentDirectory) {
    mkdir((tmp_ / "w").c_str(), 0755);
    kstest::write_file(tmp_ / "top.txt", "");
    ASSERT_EQ(chdir((tmp_ / "w").c_str()), 0);
    norm_path_ptr up(ks_path_search("..", "top.txt"));
    ASSERT_TRUE(up);
    EXPECT_EQ(sys_of(up.get()), win(tmp_ / "top.txt"));
    kstest::write_file(tmp_ / "w/here.txt", "");
    norm_path_ptr here(ks_path_search("nowhere,", "here.txt"));
    ASSERT_TRUE(here);
    EXPECT_EQ(sys_of(here.get()), win(tmp_ / "w/here.txt"));
    here.reset(ks_path_search(".", "here.txt"));
    ASSERT_TRUE(here);
}

TEST_F(PathDisk, MkdirCreatesAChainAndAcceptsAnExistingOne) {
    norm_path_ptr np(ks_path_set_dir(nullptr, win(tmp_ / "x/y/z").c_str()));
    ks_path_set_file(np.get(), "file.txt");
    EXPECT_EQ(ks_path_mkdir(np.get()), 0);
    struct stat st;
    ASSERT_EQ(stat((tmp_ / "x/y/z").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_FALSE(kstest::file_exists(tmp_ / "x/y/z/file.txt"));
    EXPECT_EQ(ks_path_mkdir(np.get()), 0);
    // A file in the way of a level makes the chain fail.
    kstest::write_file(tmp_ / "blocker", "");
    norm_path_ptr bad(ks_path_set_dir(nullptr, win(tmp_ / "blocker/sub/deeper").c_str()));
    EXPECT_EQ(ks_path_mkdir(bad.get()), -1);
    norm_path_ptr rel(ks_path_set_dir(nullptr, "r1\\r2"));
    EXPECT_EQ(ks_path_mkdir(rel.get()), 0);
    EXPECT_TRUE(kstest::file_exists(tmp_ / "r1/r2"));
}

TEST_F(PathDisk, StatTellsTheKindOfEntry) {
    mkdir((tmp_ / "d").c_str(), 0755);
    kstest::write_file(tmp_ / "plain.txt", "x");
    kstest::write_file(tmp_ / "ro.txt", "x");
    chmod((tmp_ / "ro.txt").c_str(), 0444);
    kstest::write_file(tmp_ / ".hidden", "x");
    mkfifo((tmp_ / "fifo").c_str(), 0644);
    struct stat_case {
        const char* name;
        int kind;
    } cases[] = {{"d", PATH_STAT_DIR},        {"plain.txt", PATH_STAT_FILE}, {"PLAIN.TXT", PATH_STAT_FILE},
                 {"ro.txt", PATH_STAT_READONLY}, {".hidden", PATH_STAT_DIR}, {"fifo", PATH_STAT_DIR},
                 {"missing", PATH_STAT_NONE}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        norm_path_ptr np(ks_path_norm(nullptr, win(tmp_ / c.name).c_str()));
        EXPECT_EQ(ks_path_stat(np.get()), c.kind);
        EXPECT_EQ(np->type, c.kind);
    }
}

TEST_F(PathDisk, FopenReadsAsTextWithoutB) {
    kstest::write_file(tmp_ / "lang.lst", "EN\r\nDE\r\n");
    norm_path_ptr np(ks_path_norm(nullptr, win(tmp_ / "LANG.LST").c_str()));
    FILE* f = ks_path_fopen(np.get(), "r");
    ASSERT_NE(f, nullptr);
    char line[16];
    ASSERT_NE(fgets(line, sizeof line, f), nullptr);
    EXPECT_STREQ(line, "EN\n");
    fclose(f);
    norm_path_ptr missing(ks_path_norm(nullptr, win(tmp_ / "none.lst").c_str()));
    EXPECT_EQ(ks_path_fopen(missing.get(), "r"), nullptr);
}

TEST_F(PathDisk, MakeFullPath) {
    char out[128];
    EXPECT_EQ(make_full_path(out, "C:\\app", "net/local"), 0);
    EXPECT_STREQ(out, "C:\\app\\net\\local");
    EXPECT_EQ(make_full_path(out, "C:\\app", "D:\\abs\\f.ct"), 0);
    EXPECT_STREQ(out, "D:\\abs\\f.ct");
    EXPECT_EQ(make_full_path(out, "C:\\app", "\\abs\\f.ct"), 0);
    EXPECT_STREQ(out, "\\abs\\f.ct");
    // A relative base, and no base, are taken below the current directory.
    EXPECT_EQ(make_full_path(out, "app", "ct/ksfm.ct"), 0);
    EXPECT_EQ(std::string(out), win(tmp_ / "app/ct/ksfm.ct"));
    EXPECT_EQ(make_full_path(out, nullptr, "ksfm.ct"), 0);
    EXPECT_EQ(std::string(out), win(tmp_ / "ksfm.ct"));
    // A result longer than 127 characters is cut and said so.
    std::string deep(200, 'q');
    EXPECT_EQ(make_full_path(out, "C:\\app", deep.c_str()), -1);
    EXPECT_EQ(std::strlen(out), 127u);
}

TEST_F(PathDisk, NormPathInPlace) {
    char field[FM_PATH_FIELD];
    std::strcpy(field, "c:/data/sub/x.txt");
    EXPECT_EQ(fm_norm_path(field), 0);
    EXPECT_STREQ(field, "c:\\data\\sub\\x.txt");
    std::strcpy(field, "DISK:[DIR.SUB]X.TXT");
    EXPECT_EQ(fm_norm_path(field), 0);
    EXPECT_STREQ(field, "D:\\DIR\\SUB\\X.TXT");
    // A form that grows past the field (braces expand) is refused and
    // the text is kept; one that just fits is taken.
    setenv("KS_T_LONG", ("C:\\" + std::string(120, 'd')).c_str(), 1);
    char guarded[FM_PATH_FIELD + 8];
    std::memset(guarded, 'G', sizeof guarded);
    std::strcpy(guarded, "{KS_T_LONG}\\x.txt");
    EXPECT_EQ(fm_norm_path(guarded), -1);
    EXPECT_STREQ(guarded, "{KS_T_LONG}\\x.txt");
    EXPECT_EQ(guarded[FM_PATH_FIELD], 'G');
    std::strcpy(guarded, "{KS_T_LONG}\\x");  // 125 characters: fits
    EXPECT_EQ(fm_norm_path(guarded), 0);
    EXPECT_EQ(std::strlen(guarded), 125u);
    std::strcpy(guarded, "{KS_T_LONG}\\xy");  // 126: does not
    EXPECT_EQ(fm_norm_path(guarded), -1);
    unsetenv("KS_T_LONG");
}

}  // namespace

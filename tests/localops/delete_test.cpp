// l_del on a real drive tree: single files, patterns, directories passed
// over, and protected files that remain.
#include "tests/localops/local_env.h"

#include <filesystem>

namespace fs = std::filesystem;

// Each case rebuilds c/tmp with two files, a read-only file and a subdirectory holding a file,
// then checks the result and what remains.
TEST_F(LocalOps, DeleteResults) {
    struct {
        const char* path;
        int want;
        std::vector<std::string> left;   // what remains in c/tmp
    } cases[] = {
        {"C:\\TMP\\NONE.TXT", LOP_NOMATCH, {"a.txt", "b.txt", "ro.txt", "sub"}},
        {"C:\\TMP\\SUB", LOP_WRITEFAIL, {"a.txt", "b.txt", "ro.txt", "sub"}},          // a directory by name
        {"C:\\TMP\\RO.TXT", LOP_WRITEFAIL, {"a.txt", "b.txt", "ro.txt", "sub"}},       // read-only
        {"C:\\TMP\\A.TXT", LOP_OK, {"b.txt", "ro.txt", "sub"}},
        {"C:\\TMP\\*.DOC", LOP_NOMATCH, {"a.txt", "b.txt", "ro.txt", "sub"}},
        {"C:\\TMP\\*.*", LOP_WRITEFAIL, {"ro.txt", "sub"}},                           // the others go
        {"C:\\TMP\\?.TXT", LOP_OK, {"ro.txt", "sub"}},
        {"C:\\TMP\\S*", LOP_NOMATCH, {"a.txt", "b.txt", "ro.txt", "sub"}},             // only a directory
        {"C:\\T*\\A.TXT", LOP_NOMATCH, {"a.txt", "b.txt", "ro.txt", "sub"}},           // wildcard in a directory
    };
    for (auto& t : cases) {
        fs::remove_all(c("tmp"));
        make(c("tmp/a.txt"), "a");
        make(c("tmp/b.txt"), "b");
        make(c("tmp/ro.txt"), "r");
        make(c("tmp/sub/inner.txt"), "i");
        // Removes every write bit from ro.txt, so deleting it fails.
        fs::permissions(c("tmp/ro.txt"), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
        clear_message();
        EXPECT_EQ(l_del(t.path), t.want) << t.path;
        std::vector<std::string> left;
        for (auto& e : fs::directory_iterator(c("tmp"))) left.push_back(e.path().filename().string());
        // Sorted, because directory_iterator gives no set order.
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, t.left) << t.path;
        // No case touches the subdirectory or its file, even "*.*".
        EXPECT_TRUE(kstest::file_exists(c("tmp/sub/inner.txt")));
        // Failures and refusals alike leave the message empty.
        EXPECT_EQ(message(), "") << "delete writes no message";
    }
}

// Matches that are all directories count as no match, and the directories stay.
TEST_F(LocalOps, DeletePatternOfOnlyDirectoriesGivesNothingDeleted) {
    fs::create_directories(c("only/x"));
    fs::create_directories(c("only/y"));
    EXPECT_EQ(l_del("C:\\ONLY\\*.*"), LOP_NOMATCH);
    EXPECT_TRUE(fs::is_directory(c("only/x")));
}

// dir_prefix keeps everything up to and including the last backslash, slash, drive colon or ']'. A
// bare pattern gives "". isdir gives 1 only for an existing directory.
TEST_F(LocalOps, DirPrefixAndIsdir) {
    struct { const char* path; const char* prefix; } cases[] = {
        {"C:\\TMP\\*.TXT", "C:\\TMP\\"}, {"C:*.TXT", "C:"}, {"a/b/c*", "a/b/"}, {"[x]y*", "[x]"}, {"*.TXT", ""},
    };
    for (auto& t : cases) {
        char out[LOP_PATH_MAX];
        dir_prefix(t.path, out, sizeof out);
        EXPECT_STREQ(out, t.prefix) << t.path;
    }
    make(c("tmp/a.txt"));
    EXPECT_EQ(isdir("C:\\TMP"), 1);
    EXPECT_EQ(isdir("C:\\TMP\\A.TXT"), 0);
    EXPECT_EQ(isdir("C:\\NONE"), 0);
}

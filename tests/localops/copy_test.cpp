// l_copy on a real drive tree: single files across buffer boundaries, the
// failures of each step, and wildcard copies with what they skip.
#include "tests/localops/local_env.h"

#include <cerrno>
#include <filesystem>
#include <set>

namespace fs = std::filesystem;

namespace {

// File names directly inside dir, directories included, as a sorted set so comparisons ignore
// listing order.
std::set<std::string> names_in(const std::string& dir) {
    std::set<std::string> out;
    for (auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

}  // namespace

// Copies files of each size from C: to D: and compares every byte.
TEST_F(LocalOps, SingleCopyCarriesEveryByte) {
    fs::create_directories(d("out"));
    for (size_t size : {0, 1, 511, 512, 513, 3000}) {
        std::string data;
        // Every 7th byte is NUL and the next is CR, so text-mode or string-terminated handling
        // would change the copy. For example, i = 0 gives '\0', i = 1 gives '\r' and i = 2 gives
        // 'c'.
        for (size_t i = 0; i < size; ++i) data += static_cast<char>(i % 7 == 0 ? '\0' : i % 7 == 1 ? '\r' : 'a' + i % 26);
        std::string name = "F" + std::to_string(size) + ".BIN";
        make(c("src/" + name), data);
        // The C: and D: paths reach the c(...) and d(...) trees the fixture made.
        std::string src = "C:\\SRC\\" + name, dst = "D:\\OUT\\" + name;
        EXPECT_EQ(l_copy(src.c_str(), dst.c_str()), LOP_OK) << size;
        EXPECT_EQ(kstest::read_file(d("out/" + name)), data) << size;
        EXPECT_TRUE(kstest::file_exists(d("out/" + name))) << size;
    }
}

// Each case holds the expected result code and the exact message. The CANTCREATE case still
// reports "CANTOPEN", naming the destination.
TEST_F(LocalOps, SingleCopyFailuresNameTheirPath) {
    make(c("data/a.txt"), "keep me");
    fs::create_directories(d("out"));
    struct {
        const char* src;
        const char* dst;
        const char* fault;   // host call made to fail, or null
        int want;
        std::string message;
    } cases[] = {
        {"C:\\DATA\\NONE.TXT", "D:\\OUT\\A.TXT", nullptr, LOP_CANTOPEN, report("CANTOPEN", "C:\\DATA\\NONE.TXT")},
        {"C:\\DATA\\A.TXT", "D:\\NOPE\\A.TXT", nullptr, LOP_CANTCREATE, report("CANTOPEN", "D:\\NOPE\\A.TXT")},
        {"C:\\DATA\\A.TXT", "D:\\OUT\\A.TXT", "read", LOP_READFAIL, report("FILEREAD", "C:\\DATA\\A.TXT")},
        {"C:\\DATA\\A.TXT", "D:\\OUT\\A.TXT", "write", LOP_WRITEFAIL, report("FILEWRITE", "D:\\OUT\\A.TXT")},
        // The same file written another way would be emptied before it is read.
        {"C:\\DATA\\A.TXT", "c:\\data\\a.txt", nullptr, LOP_CANTOPEN, report("CANTOPEN", "c:\\data\\a.txt")},
    };
    for (auto& t : cases) {
        clear_message();
        // The fault fails the first call of that name. A read fails with EIO; a write fails with
        // ENOSPC, chosen by the call's first letter.
        if (t.fault) sys_fault_arm(t.fault, 1, t.fault[0] == 'r' ? EIO : ENOSPC);
        EXPECT_EQ(l_copy(t.src, t.dst), t.want) << t.src << " " << t.dst;
        EXPECT_EQ(message(), t.message);
        sys_fault_clear();
        // The source must still read "keep me" after every case, including the copy onto itself
        // under a different case.
        EXPECT_EQ(kstest::read_file(c("data/a.txt")), "keep me") << "source touched by " << t.dst;
    }
    // The failed create made no "nope" directory.
    EXPECT_FALSE(fs::exists(d("nope")));
}

// "*.TXT" matches a.txt and b.TXT regardless of case. It passes over the dot-file, other.log and
// the directory sub.txt.
TEST_F(LocalOps, WildcardCopiesPlainFilesOnly) {
    make(c("logs/a.txt"), "A");
    make(c("logs/b.TXT"), "BB");
    make(c("logs/.hidden.txt"), "H");
    make(c("logs/other.log"), "L");
    fs::create_directories(c("logs/sub.txt"));
    fs::create_directories(d("save"));
    EXPECT_EQ(l_copy("C:\\LOGS\\*.TXT", "D:\\SAVE"), LOP_OK);   // no trailing backslash: a directory all the same
    EXPECT_EQ(names_in(d("save")), (std::set<std::string>{"a.txt", "b.TXT"}));
    EXPECT_EQ(kstest::read_file(d("save/b.TXT")), "BB");
}

TEST_F(LocalOps, WildcardReadFailureIsReportedAndTheCopyGoesOn) {
    make(c("logs/a.txt"), "A");
    make(c("logs/b.txt"), "B");
    make(c("logs/c.txt"), "C");
    fs::create_directories(d("save"));
    sys_fault_arm("read", 3, EIO);   // a.txt takes two reads (data, end); b.txt's first fails
    EXPECT_EQ(l_copy("C:\\LOGS\\*.*", "D:\\SAVE\\"), LOP_OK);   // the result of the last file
    EXPECT_TRUE(sys_fault_fired());
    // The message names the failing source as found on disk, lower-case b.txt, after the pattern's
    // upper-case directory.
    EXPECT_EQ(message(), report("FILEREAD", "C:\\LOGS\\b.txt"));
    EXPECT_EQ(kstest::read_file(d("save/a.txt")), "A");
    // The file after the failure is still copied.
    EXPECT_EQ(kstest::read_file(d("save/c.txt")), "C");
}

// A missing destination directory and a same-directory target stop the copy. No match, or only
// directories, refuses it, naming the pattern itself.
TEST_F(LocalOps, WildcardStopsWhereASourceOrDestinationFails) {
    make(c("logs/a.txt"), "A");
    make(c("logs/b.txt"), "B");
    // The destination directory is missing: the first file stops the copy.
    EXPECT_EQ(l_copy("C:\\LOGS\\*.TXT", "D:\\MISSING"), LOP_CANTCREATE);
    EXPECT_EQ(message(), report("CANTOPEN", "D:\\MISSING\\a.txt"));
    // Into the directory the files come from: each would be emptied.
    EXPECT_EQ(l_copy("C:\\LOGS\\*.TXT", "c:\\logs"), LOP_CANTOPEN);
    EXPECT_EQ(message(), report("CANTOPEN", "c:\\logs\\a.txt"));
    EXPECT_EQ(kstest::read_file(c("logs/a.txt")), "A");
    // Nothing matches, or only directories match: nothing to copy.
    fs::create_directories(c("dirs/x.d"));
    fs::create_directories(c("dirs/y.d"));
    fs::create_directories(d("save"));
    EXPECT_EQ(l_copy("C:\\LOGS\\*.DOC", "D:\\SAVE"), LOP_CANTOPEN);
    EXPECT_EQ(message(), report("CANTOPEN", "C:\\LOGS\\*.DOC"));
    EXPECT_EQ(l_copy("C:\\DIRS\\*.*", "D:\\SAVE"), LOP_CANTOPEN);
    EXPECT_EQ(message(), report("CANTOPEN", "C:\\DIRS\\*.*"));
    // None of the refused copies left a file in save.
    EXPECT_TRUE(fs::is_empty(d("save")));
}

// length counts the whole name including ".txt". For example, 117 gives 113 'n's and ".txt".
TEST_F(LocalOps, WildcardNameThatDoesNotFitTheFieldIsRefusedNotCut) {
    fs::create_directories(d("save"));
    struct {
        size_t length;   // of the file name
        int want;
        const char* side;   // whose path is reported
    } cases[] = {
        {117, LOP_OK, ""},                 // "D:\SAVE\" + 117 = 125: fits
        {118, LOP_CANTCREATE, "D:\\SAVE\\"},  // the destination would be 126
        {121, LOP_CANTOPEN, "C:\\L\\"},       // "C:\L\" + 121 = 126
    };
    // "D:\SAVE\" is 8 characters and "C:\L\" is 5. So 117 makes a 125-character destination, which
    // fits. 118 makes 126 and is refused on the destination; 121 makes 126 on the source and is
    // refused there.
    for (auto& t : cases) {
        // Each round leaves exactly one file under C:\L.
        fs::remove_all(c("l"));
        std::string name = std::string(t.length - 4, 'n') + ".txt";
        make(c("l/" + name), "x");
        clear_message();
        EXPECT_EQ(l_copy("C:\\L\\*.TXT", "D:\\SAVE"), t.want) << t.length;
        if (t.want == LOP_OK) {
            EXPECT_EQ(kstest::read_file(d("save/" + name)), "x");
        } else {
            EXPECT_EQ(message(), report("CANTOPEN", std::string(t.side) + name)) << t.length;
        }
    }
    // Only the 117-character file arrived; a refused name was not shortened and written.
    EXPECT_EQ(names_in(d("save")).size(), 1u);   // nothing under a cut name
}

// For each host call, fails its nth use for n = 1, 2, … until an armed fault never fires, that is,
// until the copy makes fewer than n such calls.
TEST_F(LocalOps, CopyUnderEveryHostFailureGivesADefinedResult) {
    make(c("logs/a.txt"), "A");
    make(c("logs/b.txt"), std::string(1500, 'b'));
    make(c("logs/c.txt"), "C");
    const std::set<int> defined = {LOP_OK, LOP_CANTOPEN, LOP_READFAIL, LOP_CANTCREATE, LOP_WRITEFAIL};
    for (const char* call : {"open", "read", "write", "stat", "opendir"}) {
        bool fired = true;
        for (int n = 1; fired && n < 100; ++n) {
            // A fresh, empty save directory for each round, so files from a failed round don't
            // affect the next.
            fs::remove_all(d("save"));
            fs::create_directories(d("save"));
            sys_fault_arm(call, n, EIO);
            int rc = l_copy("C:\\LOGS\\*.TXT", "D:\\SAVE");
            fired = sys_fault_fired();
            sys_fault_clear();
            // Every fault must give one of the defined codes. A run the fault never reached must
            // succeed, and the 1500-byte source must stay intact.
            EXPECT_TRUE(defined.count(rc)) << call << " " << n << " gave " << rc;
            if (!fired) {
                EXPECT_EQ(rc, LOP_OK) << call << " " << n;
            }
            EXPECT_EQ(kstest::read_file(c("logs/b.txt")), std::string(1500, 'b'));
        }
        // The copy must make fewer than 100 calls of each kind, or the search never ends.
        EXPECT_FALSE(fired) << call << " still failing after 100 calls";
    }
}

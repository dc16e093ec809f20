// Loading message files: the search through KSPATH, KSROOT and the parent
// directory, the fallback to the file name in the current directory, the
// installation language, replacement by the task's file, and the
// installation's own message files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/console/console.h"
#include "support/support.h"
#include "tests/msg/env_guard.h"
#include "tests/testlib/testlib.h"

namespace {

// Resetting the catalogue, the code page and the console around each test gives every msg_init a
// fresh start; EnvGuard clears KSPATH, KSROOT, KSCODEPAGE and KSDRIVES and saves the current
// directory.
class MessageFiles : public ::testing::Test {
protected:
    void SetUp() override {
        msg_reset();
        codepage_reset();
        console_reset();
    }
    void TearDown() override {
        msg_reset();
        codepage_reset();
        console_reset();
    }
    // Creates the directory and makes it the current one, for the tests whose search depends on
    // where the process stands.
    void enter(const std::string& path) {
        std::filesystem::create_directories(path);
        ASSERT_EQ(chdir(path.c_str()), 0);
    }
    EnvGuard env;  // restores the directory before the temporary one goes
    kstest::TempDir root;
};

// msg_init loads master.txt and then the task's file ksfm.txt from msg/en under KSROOT. In the
// master file the comment, KEYONLY and #HIDDEN define nothing, which leaves three new keys. In the
// task file, Shared and cantopen replace existing keys regardless of case, so only OWN is new, and
// the return value adds up the new keys from both files.
TEST_F(MessageFiles, TaskFileReplacesMasterAndKeysMatchInAnyCase) {
    put_file(root / "msg/en/master.txt",
             "* shared texts\n"
             "CANTOPEN  Cannot open file\n"
             "RUNNING|\"Running \"\n"
             "KEYONLY\n"
             "#HIDDEN not a key\n"
             "shared    from master\n");
    put_file(root / "msg/en/ksfm.txt",
             "Shared    from the task\n"
             "cantopen\tTask cannot open\n"
             "OWN       own\\ttext\n");
    setenv("KSROOT", root.path().c_str(), 1);
    EXPECT_EQ(msg_init("KSFM"), 3 + 1);  // master 3 new, task 1 new
    EXPECT_STREQ(msg_text("CANTOPEN"), "Task cannot open");
    EXPECT_STREQ(msg_text("SHARED"), "from the task");
    EXPECT_STREQ(msg_text("Running"), "Running ");
    // The task file's \t escape becomes a real tab in the stored text.
    EXPECT_STREQ(msg_text("own"), "own\ttext");
    const char hidden[] = "#HIDDEN";
    EXPECT_EQ(msg_text(hidden), hidden);
    // The console was set up first.
    EXPECT_EQ(console_output_cp(), CONSOLE_CP_LATIN1);
}

// The master file is absent, so msg_init returns only the task file's 2 keys. Loading the same
// file again returns 0 because every key already exists, a missing file returns -1, and msg_init
// for a task with no file also returns -1.
TEST_F(MessageFiles, CountsAndFailures) {
    put_file(root / "msg/en/ksfm.txt", "A one\nB two\n");
    setenv("KSROOT", root.path().c_str(), 1);
    enter(root / "elsewhere");
    EXPECT_EQ(msg_init("KSFM"), 2);         // no master: the task's count
    EXPECT_EQ(msg_load("ksfm", nullptr), 0);  // nothing new the second time
    EXPECT_EQ(msg_load("missing", nullptr), -1);
    EXPECT_EQ(msg_init("NOTASK"), -1);
    EXPECT_STREQ(msg_text("A"), "A");  // msg_init started empty
}

// Both ';' and ',' separate KSPATH elements. The first element holds no winsock.txt, so the search
// moves on to the second. KSROOT also points at the first element, to show that it is not used
// while KSPATH is set.
TEST_F(MessageFiles, KspathListsWithCommaOrSemicolon) {
    kstest::TempDir first;
    put_file(root / "msg/en/winsock.txt", "W from second\n");
    for (const char* sep : {";", ","}) {
        msg_reset();
        std::string list = first.path() + sep + root.path();
        setenv("KSPATH", list.c_str(), 1);
        setenv("KSROOT", first.path().c_str(), 1);  // KSPATH comes first
        EXPECT_EQ(msg_load("winsock", nullptr), 1) << sep;
        EXPECT_STREQ(msg_text("W"), "from second") << sep;
    }
}

TEST_F(MessageFiles, ParentDirectoryThenFileNameInCurrentDirectory) {
    // Neither KSPATH nor KSROOT: msg/en below the parent directory.
    put_file(root / "msg/en/master.txt", "WHERE parent\n");
    // Starting in root/bin, the parent directory is root, and the file is found at
    // root/msg/en/master.txt.
    enter(root / "bin");
    EXPECT_EQ(msg_load("master", nullptr), 1);
    EXPECT_STREQ(msg_text("WHERE"), "parent");

    // Not there either: the name as given, extension txt, right here.
    msg_reset();
    kstest::TempDir other;
    put_file(other / "work/KSFM.txt", "WHERE current\n");
    put_file(other / "work/master.txt", "M here\n");
    enter(other / "work");
    // The name given is KSFM.msg, but the extension is replaced with txt, so KSFM.txt in the
    // current directory is read.
    EXPECT_EQ(msg_load("KSFM.msg", nullptr), 1);
    EXPECT_STREQ(msg_text("WHERE"), "current");
    // msg_init, which empties the catalogue first, then finds master.txt and the task's file in
    // the same directory, with one new key in each.
    EXPECT_EQ(msg_init("KSFM"), 2);
}

TEST_F(MessageFiles, LanguageFromTheListSelectsTheDirectory) {
    put_file(root / "install/kslang.lst", "DE Deutsch\n");
    put_file(root / "msg/de/master.txt", "RUNNING Laeuft\n");
    put_file(root / "msg/en/master.txt", "RUNNING Running\n");
    put_file(root / "msg/fr/master.txt", "RUNNING En marche\n");
    setenv("KSROOT", root.path().c_str(), 1);
    EXPECT_EQ(msg_load("MASTER", nullptr), 1);
    EXPECT_STREQ(msg_text("RUNNING"), "Laeuft");
    EXPECT_EQ(msg_load("master", "fr"), 0);
    EXPECT_STREQ(msg_text("RUNNING"), "En marche");

    // A list of roots names no language file: EN, while the message
    // files are still found element by element.
    msg_reset();
    setenv("KSPATH", (root.path() + ";" + root.path()).c_str(), 1);
    EXPECT_EQ(msg_load("master", nullptr), 1);
    EXPECT_STREQ(msg_text("RUNNING"), "Running");
}

// The first line is 521 characters with its CR LF. The expected results show it read in two
// pieces, with K1 taking the 508 x's and " K2 tail" parsed as a line of its own, so three keys are
// counted and no CR is left in any text.
TEST_F(MessageFiles, LongLinesAreReadInPiecesAndCrLfEndsALine) {
    std::string line = "K1 " + std::string(508, 'x') + " K2 tail\r\n";
    put_file(root / "msg/en/long.txt", line + "K3 last\r\n");
    setenv("KSROOT", root.path().c_str(), 1);
    EXPECT_EQ(msg_load("long", nullptr), 3);
    EXPECT_EQ(std::string(msg_text("K1")), std::string(508, 'x'));
    EXPECT_STREQ(msg_text("K2"), "tail");
    EXPECT_STREQ(msg_text("K3"), "last");
}

// The installation's message files give a text to every key the system
// uses, with the conversions its callers pass.
TEST_F(MessageFiles, InstalledTextsCoverEveryKey) {
    // These are the installed texts from the source tree; moving to a fresh empty directory stops
    // any file in the current directory from taking part.
    setenv("KSROOT", (kstest::source_dir() + "/runtime").c_str(), 1);
    enter(root / "run");
    ASSERT_GT(msg_init("KSFM"), 0);
    ASSERT_GT(msg_load("winsock", nullptr), 0);

    // Each of these keys is formatted with no arguments and the output must equal the text
    // exactly; the text therefore cannot hold any % sequence, since a conversion would either be
    // expanded or force the key fallback.
    const char* plain[] = {
        "BADCTSIZE", "BADGFILE", "BADOPT", "BUSYMSG", "CANTOPEN", "DIGOFF", "DIGON",
        "EMPTYCT", "ERRCREATE", "ERROPEN", "FILENF", "FILEREAD", "FILEWRITE", "INVCMD",
        "KSFM_001", "KSFM_004", "LOGIN", "LWCCOPY", "NETNAME", "NETOPENCON",
        "NETOPENFAIL", "NETOPENTO", "NETREAD", "NETWRITE", "NOACK", "NOCT", "NODOMAIN",
        "NOLOCAL", "NOMEMORY", "NOMSG", "NONETRCV", "NONETSEND", "NOPRINT", "NOUSER",
        "NULLSIZE", "PARTWCCOPY", "PORTBUSY", "PR_CHAR", "READCT", "RLOGIN", "RUNNING",
        "RWCCOPY", "shutdown", "WINSOCK_015", "WINSOCK_016", "WINSOCK_017",
        "WINSOCK_018", "WINSOCK_024", "WINSOCK_027",
    };
    char out[512];
    for (const char* key : plain) {
        const char* text = msg_text(key);
        EXPECT_NE(text, key) << key << " has no text";
        msg_format(out, sizeof out, key, "");
        EXPECT_STREQ(out, text) << key << " takes arguments";
    }

    struct with_args { const char* key; const char* kinds; };
    // Each key is paired with the argument kinds its callers pass. The output must not start with
    // the key, which would mean the fallback; it must show the argument, and for difnodes N1 must
    // come before N2.
    const with_args formatted[] = {
        {"INITFAIL", "d"}, {"difnodes", "ss"}, {"KSFM_002_NT", "cff"},
        {"WINSOCK_019", "s"}, {"WINSOCK_020", "d"}, {"WINSOCK_021", "d"},
        {"WINSOCK_022", "d"}, {"WINSOCK_023", "d"}, {"WINSOCK_025", "s"},
        {"WINSOCK_026", "s"},
    };
    for (const auto& f : formatted) {
        EXPECT_NE(msg_text(f.key), f.key) << f.key << " has no text";
        std::string kinds = f.kinds;
        if (kinds == "d") msg_format(out, sizeof out, f.key, "d", -7);
        if (kinds == "s") msg_format(out, sizeof out, f.key, "s", "ARG");
        if (kinds == "ss") msg_format(out, sizeof out, f.key, "ss", "N1", "N2");
        if (kinds == "cff") msg_format(out, sizeof out, f.key, "cff", 'C', 1024.0, 2.0);
        std::string s = out;
        EXPECT_NE(s.rfind(f.key, 0), 0u) << f.key << ": fell back to the key: " << s;
        // For "cff", "C: 1024" shows both the character and the first double in the expected
        // places.
        const char* shows = kinds == "d" ? "-7" : kinds == "s" ? "ARG" : kinds == "ss" ? "N1" : "C: 1024";
        EXPECT_NE(s.find(shows), std::string::npos) << s;
        if (kinds == "ss") {
            EXPECT_LT(s.find("N1"), s.find("N2")) << s;  // the source node first
        }
    }
    // The installation's kslang.lst begins with EN.
    EXPECT_EQ(std::string(install_language()), "EN");
}

}  // namespace

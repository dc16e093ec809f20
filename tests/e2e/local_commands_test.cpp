// Every local command end to end: the real ksfm and ksspool against a tag
// file, a command archive built by ksct and a temporary drive tree; each
// command is fired by kstag writes, and its status, completion, message and
// line tags and the files on disk are checked.
#include "platform/kernel/kernel.h"
#include "tests/e2e/child.h"
#include "tests/e2e/node_tags.h"
#include "tests/testlib/testlib.h"

#include <ctime>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <utime.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int LIMIT_MS = 15000;   // no command of these tests takes nearly this long

const char* const Tags =
    "task KSFM status=ksfm_status message=ksfm_msg\n"
    "tag ksfm_status analog\ntag ksfm_msg message\n"
    "tag spool_req message\ntag spool_rep message\n"
    "tag copy_trig digital\ntag copy_src message\ntag copy_dst message\ntag copy_status analog\n"
    "tag copy_done digital\n"
    "tag rep_trig digital\ntag report_no analog\ntag rep_status analog\ntag rep_done digital\n"
    "tag ren_trig digital\ntag ren_src message\ntag ren_dst message\ntag ren_status analog\n"
    "tag ren_done digital\n"
    "tag del_trig digital\ntag del_src message\ntag del_status analog\ntag del_done digital\n"
    "tag dir_trig digital\ntag dir_src message\ntag dir_pos analog\ntag dir_status analog\n"
    "tag dir_done digital\ntag dl1 message\ntag dl2 message\ntag dl3 message\ntag dl4 message\n"
    "tag type_trig digital\ntag type_src message\ntag type_pos analog\ntag type_status analog\n"
    "tag type_done digital\ntag tl1 message\ntag tl2 message\ntag tl3 message\n"
    "tag prt_trig digital\ntag prt_src message\ntag prt_dst message\ntag prt_status analog\n"
    "tag prt_done digital\n"
    "tag disk_trig digital\ntag disk_src message\ntag disk_status analog\ntag disk_done digital\n";

const char* const Commands =
    "COPY trigger=copy_trig source=%s source_tags=copy_src destination=%s destination_tags=copy_dst "
    "status=copy_status completion=copy_done\n"
    "COPY trigger=rep_trig source=\"C:\\data\\rep%02d.txt\" source_tags=report_no destination=\"D:\\save\\rep%02d.txt\" "
    "destination_tags=report_no status=rep_status completion=rep_done\n"
    "RENAME trigger=ren_trig source=%s source_tags=ren_src destination=%s destination_tags=ren_dst "
    "status=ren_status completion=ren_done\n"
    "DELETE trigger=del_trig source=%s source_tags=del_src status=del_status completion=del_done\n"
    "DIR trigger=dir_trig source=%s source_tags=dir_src destination=ignored position=dir_pos "
    "lines=dl1,dl2,dl3,dl4 status=dir_status completion=dir_done\n"
    "TYPE trigger=type_trig source=%s source_tags=type_src destination=ignored position=type_pos "
    "lines=tl1,tl2,tl3 status=type_status completion=type_done\n"
    "PRINT trigger=prt_trig source=%s source_tags=prt_src destination=%s destination_tags=prt_dst "
    "status=prt_status completion=prt_done\n"
    "DISK trigger=disk_trig source=%s source_tags=disk_src status=disk_status completion=disk_done\n";

using kstest::local_time;

// Sets both the access and modification times to when. ASSERT_EQ inside a void helper returns only
// from this helper, so a failed utime is recorded but the calling test carries on.
void set_time(const std::string& path, time_t when) {
    utimbuf t{when, when};
    ASSERT_EQ(utime(path.c_str(), &t), 0) << path;
}

// A file with its directories.
void make(const std::string& path, const std::string& data) { kstest::make_file(path, data); }

// Pads a name to 49 characters, the column where the expected DIR lines put the size or <DIR>
// field; "a txt" gets 44 spaces. Every name passed here is shorter than 49.
std::string pad(const std::string& name) { return name + std::string(49 - name.size(), ' '); }

// Each test gets a fresh temporary directory holding an app tree, the C and D drive folders, a tag
// file, a command archive and a running spooler. ksfm itself is started by each test through
// start_ksfm, so that its options can differ from test to test.
class LocalCommands : public ::testing::Test {
protected:
    // The order matters. The tag file is created and opened in this process first, so that i16 and
    // text can read it directly. The environment variables are set before any child is forked,
    // because the children take a copy of them then. The archives must exist before ksfm starts.
    void SetUp() override {
        app = dir / "app";
        fs::create_directories(app + "/shared/ct");
        fs::create_directories(dir / "c/data");
        fs::create_directories(dir / "d/save");
        std::string defs = "env KSAPP " + app + "\nenv KSNAME NODE1\nenv KSDOMAIN shared\nenv KSUSER operator\n" +
                           Tags;
        char err[256] = "";
        ASSERT_EQ(kernel_db_create((dir / "tags.db").c_str(), defs.c_str(), err, sizeof err), 0) << err;
        ASSERT_EQ(kernel_db_open((dir / "tags.db").c_str()), KE_OK);
        setenv("KSRTDB", (dir / "tags.db").c_str(), 1);
        // Drive C maps to dir/c and D to dir/d. The tests show that upper-case DOS names find
        // lower-case files there, while new files keep the case they were given.
        setenv("KSDRIVES", ("C=" + dir.path() + "/c,D=" + dir.path() + "/d").c_str(), 1);
        setenv("KSROOT", (kstest::source_dir() + "/runtime").c_str(), 1);
        unsetenv("KSPATH");
        // build_archives fails through ASSERT inside a helper; without this wrapper, SetUp would
        // go on to start the spooler after a failed build.
        ASSERT_NO_FATAL_FAILURE(kstest::build_archives(dir.path(), app, Commands));
        // The spooler first, as on a node: its idle reply is there before
        // any task prints.
        spooler = kstest::child({kstest::program("ksspool"), "-o", dir / "printed"}, dir / "ksspool.out");
        ASSERT_TRUE(kstest::wait_until([&] { return text("spool_rep") == "RDY"; }, LIMIT_MS))
            << kstest::read_file(dir / "ksspool.out");
    }
    // ksfm is stopped through kstag so that it ends on its own with exit code 0 and leaves its
    // task status at 0. The kill_and_reap calls that follow do nothing for a child already reaped,
    // and they clean up any child left running after a failure.
    void TearDown() override {
        if (ksfm.running()) {
            EXPECT_EQ(kstest::run({kstest::program("kstag"), "stop", "KSFM"}), 0);
            EXPECT_EQ(ksfm.wait_exit(LIMIT_MS), 0) << "ksfm did not stop: " << kstest::read_file(dir / "ksfm.out");
            EXPECT_EQ(i16("ksfm_status"), 0);
        }
        ksfm.kill_and_reap();
        spooler.kill_and_reap();
        // The tag database is reset and the variables are removed so that the next test starts
        // from nothing.
        kernel_db_reset();
        for (const char* v : {"KSRTDB", "KSDRIVES", "KSROOT"}) unsetenv(v);
    }

    // Options go after the program path, as with {"-c"} in DirWithNamesUnchanged. Move-assigning
    // into ksfm kills and reaps any earlier ksfm before taking the new one. Task status 1 marks it
    // as running.
    void start_ksfm(const std::vector<std::string>& options = {}) {
        std::vector<std::string> argv = {kstest::program("ksfm")};
        argv.insert(argv.end(), options.begin(), options.end());
        ksfm = kstest::child(argv, dir / "ksfm.out");
        ASSERT_TRUE(kstest::wait_until([&] { return i16("ksfm_status") == 1; }, LIMIT_MS))
            << kstest::read_file(dir / "ksfm.out") << text("ksfm_msg");
    }

    // kstag set NAME VALUE.
    void set(const std::string& name, const std::string& value) { kstest::tag_set(dir.path(), name, value); }

    // Fires a command: its texts, then the trigger; waits for completion and
    // gives the status.  The task status and message are cleared first, so
    // that what they hold afterwards comes from this command.
    int fire(const std::string& cmd, const std::string& src, const std::string& dst = "") {
        // An empty dst leaves the destination tag holding whatever it had before.
        return kstest::fire_command(dir.path(), cmd, src, dst, LIMIT_MS);
    }
    // Moves a display window and gives the refreshed status.
    int scroll(const std::string& cmd, int position) {
        set(cmd + "_done", "0");
        set(cmd + "_pos", std::to_string(position));
        // Only the position changes; the trigger is not toggled, yet the task refreshes the window
        // and sets the completion tag back to 1.
        EXPECT_TRUE(kstest::wait_until([&] { return i16((cmd + "_done").c_str()) == 1; }, LIMIT_MS));
        return i16((cmd + "_status").c_str());
    }

    // These helpers read the tag file that SetUp opened in this process, not through kstag.
    int i16(const char* name) { return kstest::tag_i16(name); }
    std::string text(const char* name) { return kstest::tag_text(name); }
    std::vector<std::string> lines(const char* prefix, int count) { return kstest::tag_lines(prefix, count); }
    static std::string catalogue(const std::string& key) { return kstest::catalogue(key); }

    // Members are destroyed in reverse order of declaration, so ksfm and spooler are killed and
    // reaped before dir is destroyed.
    kstest::TempDir dir;
    std::string app;
    kstest::child spooler;
    kstest::child ksfm;
};

TEST_F(LocalCommands, CopyRenameAndDelete) {
    make(dir / "c/data/a.txt", "alpha\r\n");
    make(dir / "c/data/rep07.txt", "report 7");
    // sub.log is a directory whose name matches *.log. It checks that wildcard copies skip
    // directories and that delete refuses them.
    fs::create_directories(dir / "c/logs/sub.log");
    make(dir / "c/logs/one.log", "1");
    make(dir / "c/logs/two.log", "2");
    // The copy with *.LOG leaves this dot-file out, but DELETE with *.* removes it.
    make(dir / "c/logs/.quiet.log", "h");
    start_ksfm();
    // Straight after startup, the task message holds the RUNNING text from the catalogue.
    EXPECT_EQ(text("ksfm_msg"), catalogue("RUNNING"));

    // The upper-case source finds c/data/a.txt, and the destination is created as A.TXT, exactly
    // as typed. The content, CRLF included, is copied byte for byte.
    EXPECT_EQ(fire("copy", "C:\\DATA\\A.TXT", "D:\\SAVE\\A.TXT"), 0);
    EXPECT_EQ(kstest::read_file(dir / "d/save/A.TXT"), "alpha\r\n");
    EXPECT_EQ(text("ksfm_msg"), "");

    set("report_no", "7");
    // src is empty, so no source text is written. Both names come from report_no: with 7, the
    // pattern "rep%02d" gives rep07.txt.
    EXPECT_EQ(fire("rep", ""), 0);
    EXPECT_EQ(kstest::read_file(dir / "d/save/rep07.txt"), "report 7");

    EXPECT_EQ(fire("copy", "C:\\LOGS\\*.LOG", "D:\\SAVE"), 0);
    EXPECT_EQ(kstest::read_file(dir / "d/save/one.log"), "1");
    EXPECT_EQ(kstest::read_file(dir / "d/save/two.log"), "2");
    EXPECT_FALSE(fs::exists(dir / "d/save/.quiet.log"));
    EXPECT_FALSE(fs::exists(dir / "d/save/sub.log"));

    // A missing destination directory gives 14, and the message names the destination; the source
    // is left untouched.
    EXPECT_EQ(fire("copy", "C:\\DATA\\A.TXT", "D:\\NOPE\\A.TXT"), 14);
    EXPECT_EQ(text("ksfm_msg"), catalogue("CANTOPEN") + ": D:\\NOPE\\A.TXT");
    EXPECT_EQ(kstest::read_file(dir / "c/data/a.txt"), "alpha\r\n");

    // Copying a file onto itself gives 12 but leaves the task status at 1, unlike the remote cases
    // below.
    EXPECT_EQ(fire("copy", "C:\\DATA\\A.TXT", "C:\\DATA\\A.TXT"), 12);
    EXPECT_EQ(text("ksfm_msg"), catalogue("CANTOPEN") + ": C:\\DATA\\A.TXT");
    EXPECT_EQ(i16("ksfm_status"), 1);

    // With both sides remote, the status is 97 with KSFM_001, and the task status goes to 2.
    EXPECT_EQ(fire("copy", "\\\\N1\\A", "\\\\N1\\B"), 97);
    EXPECT_EQ(text("ksfm_msg"), catalogue("KSFM_001"));
    EXPECT_EQ(i16("ksfm_status"), 2);

    // No network is configured: a remote source fails as such.
    EXPECT_EQ(fire("copy", "\\\\N1\\A", "D:\\SAVE\\X"), -1);
    // The detail after the colon is empty.
    EXPECT_EQ(text("ksfm_msg"), catalogue("NONETRCV") + ": ");

    EXPECT_EQ(fire("ren", "C:\\DATA\\A.TXT", "C:\\DATA\\B.TXT"), 0);
    EXPECT_TRUE(fs::exists(dir / "c/data/B.TXT"));
    EXPECT_EQ(fire("ren", "C:\\DATA\\B.TXT", "C:\\DATA\\REP07.TXT"), 12);   // the new name exists
    // A remote rename is rejected with 97 and KSFM_004.
    EXPECT_EQ(fire("ren", "\\\\N1\\A", "B"), 97);
    EXPECT_EQ(text("ksfm_msg"), catalogue("KSFM_004"));
    EXPECT_EQ(i16("ksfm_status"), 2);

    EXPECT_EQ(fire("del", "C:\\DATA\\B.TXT"), 0);
    EXPECT_FALSE(fs::exists(dir / "c/data/B.TXT"));
    // A second delete of the same file finds nothing and gives 2. Deleting a directory by its name
    // gives 15.
    EXPECT_EQ(fire("del", "C:\\DATA\\B.TXT"), 2);
    EXPECT_EQ(fire("del", "C:\\LOGS\\SUB.LOG"), 15);
    // two.log is made read-only. The wildcard delete that follows removes one.log and .quiet.log,
    // keeps two.log and the sub.log directory, and reports 15.
    fs::permissions(dir / "c/logs/two.log", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    EXPECT_EQ(fire("del", "C:\\LOGS\\*.*"), 15);
    EXPECT_FALSE(fs::exists(dir / "c/logs/one.log"));
    EXPECT_FALSE(fs::exists(dir / "c/logs/.quiet.log"));
    EXPECT_TRUE(fs::exists(dir / "c/logs/two.log"));
    EXPECT_TRUE(fs::is_directory(dir / "c/logs/sub.log"));
    // SUB* matches only the directory, so no file is deleted and the status is 2.
    EXPECT_EQ(fire("del", "C:\\LOGS\\SUB*"), 2);
    EXPECT_EQ(text("ksfm_msg"), "");
}

TEST_F(LocalCommands, DirAndTypeFillTheirWindows) {
    make(dir / "c/list/a.txt", "12345");
    make(dir / "c/list/B.DAT", std::string(1200, 'b'));
    make(dir / "c/list/.hid", "h");
    fs::create_directories(dir / "c/list/sub");
    make(dir / "c/text/five.txt", "line1\r\nline2\r\nline3\r\nline4\r\nline5\r\n");
    set_time(dir / "c/list/a.txt", local_time(2024, 3, 7, 0, 30));
    set_time(dir / "c/list/B.DAT", local_time(1999, 12, 31, 12, 0));
    set_time(dir / "c/list/sub", local_time(2010, 1, 2, 23, 59));
    set_time(dir / "c/list", local_time(2011, 5, 6, 7, 8));
    // The time on dir/c shows up in the second listing line, the one named ".".
    set_time(dir / "c", local_time(2012, 10, 11, 13, 14));
    start_ksfm();

    EXPECT_EQ(fire("dir", "C:\\LIST\\*.*"), 0);
    // This is the window at position 0. The first line is the listed directory with its own time:
    // 2011-05-06 07:08 becomes 5-06-11 7:08a. Files are shown as name and extension columns with a
    // size and a 12-hour time, so 00:30 gives 12:30a and 13:14 gives 1:14p. .hid is absent, and
    // sub follows B DAT.
    std::vector<std::string> want = {
        pad(" ") + " <DIR>      5-06-11   7:08a",
        pad(" .") + " <DIR>     10-11-12   1:14p",
        pad("a txt") + "        5   3-07-24  12:30a",
        pad("B DAT") + "     1200  12-31-99  12:00p",
    };
    EXPECT_EQ(lines("dl", 4), want);
    EXPECT_EQ(scroll("dir", 3), 3);   // past the end: blank tags
    EXPECT_EQ(lines("dl", 4), (std::vector<std::string>{want[3], pad("sub") + " <DIR>      1-02-10  11:59p", "", ""}));

    // When nothing matches, the status is 2, ERROPEN names the pattern, and all four line tags are
    // blanked.
    EXPECT_EQ(fire("dir", "C:\\LIST\\*.DOC"), 2);
    EXPECT_EQ(text("ksfm_msg"), catalogue("ERROPEN") + ": C:\\LIST\\*.DOC");
    EXPECT_EQ(lines("dl", 4), (std::vector<std::string>{"", "", "", ""}));

    set("type_pos", "0");
    EXPECT_EQ(fire("type", "C:\\TEXT\\FIVE.TXT"), 0);
    // The CRLF line endings are dropped from the displayed lines.
    EXPECT_EQ(lines("tl", 3), (std::vector<std::string>{"line1", "line2", "line3"}));
    EXPECT_EQ(scroll("type", 3), 3);
    EXPECT_EQ(lines("tl", 3), (std::vector<std::string>{"line4", "line5", ""}));

    EXPECT_EQ(fire("type", "C:\\TEXT\\NONE.TXT"), 12);
    EXPECT_EQ(text("ksfm_msg"), catalogue("ERROPEN") + ": C:\\TEXT\\NONE.TXT");
}

TEST_F(LocalCommands, DirWithNamesUnchanged) {
    make(dir / "c/list/REPORT.TXT", "x");
    set_time(dir / "c/list/REPORT.TXT", local_time(2024, 3, 7, 14, 5));
    // With -c the name stays REPORT.TXT instead of being split into name and extension columns;
    // 14:05 is shown as 2:05p.
    start_ksfm({"-c"});
    EXPECT_EQ(fire("dir", "C:\\LIST\\REPORT.TXT"), 3);   // one line for four tags
    EXPECT_EQ(lines("dl", 4), (std::vector<std::string>{pad("REPORT.TXT") + "        1   3-07-24   2:05p", "", "", ""}));
}

TEST_F(LocalCommands, PrintAndDisk) {
    make(dir / "c/data/a.log", "first");
    make(dir / "c/data/c.log", "third");
    // The spooler keeps a job as "NNNNNN-<name>"; this name cannot be kept,
    // so the spooler refuses the second file.
    std::string refused = "b" + std::string(246, 'x') + ".log";
    // The name is 251 characters long, so the seven-character job prefix would take it to 258.
    make(dir / ("c/data/" + refused), "second");
    make(dir / "c/one/f.txt", "page");
    start_ksfm();

    // The spooler puts a job for LPT:2B in printed/2B and numbers jobs across all queues: this is
    // 000001, and the next job is 000002.
    EXPECT_EQ(fire("prt", "C:\\ONE\\F.TXT", "LPT:2B"), 0);
    EXPECT_EQ(kstest::read_file(dir / "printed/2B/000001-f.txt"), "page");

    // The files are printed in name order. a.log succeeds; the refused long name stops the command
    // with 12, and the message gives its path with forward slashes.
    EXPECT_EQ(fire("prt", "C:\\DATA\\*.LOG", "1"), 12);
    EXPECT_EQ(text("ksfm_msg"), catalogue("NOPRINT") + ": C:/DATA/" + refused);
    EXPECT_EQ(kstest::read_file(dir / "printed/1/000002-a.log"), "first");
    EXPECT_FALSE(fs::exists(dir / "printed/1/000003-c.log"));   // not tried after the refusal

    // In "3X" the character X is rejected with 16 and named in PR_CHAR, and the task status goes
    // to 2.
    EXPECT_EQ(fire("prt", "C:\\ONE\\F.TXT", "3X"), 16);
    EXPECT_EQ(text("ksfm_msg"), catalogue("PR_CHAR") + ": X");
    EXPECT_EQ(i16("ksfm_status"), 2);
    EXPECT_EQ(fire("prt", "C:\\ONE\\*.DOC", "1"), 12);
    EXPECT_EQ(text("ksfm_msg"), catalogue("FILENF") + ": C:/ONE/*.DOC");

    // The lower-case drive letter is accepted. Q is not in KSDRIVES and gives 12, and neither
    // command leaves a message. The free-space report is found only in ksfm's output file.
    EXPECT_EQ(fire("disk", "c"), 0);
    EXPECT_EQ(fire("disk", "Q"), 12);
    EXPECT_EQ(text("ksfm_msg"), "");
    std::string out = kstest::read_file(dir / "ksfm.out");
    EXPECT_NE(out.find("Drive c: "), std::string::npos) << out;
    EXPECT_NE(out.find(" bytes free ("), std::string::npos) << out;
}

}  // namespace

// The ksct program against a real tag file: what build and global write
// is read back through the CT reader field by field; bad input is refused
// with a message naming the line, and nothing is written then.
#include "support/support.h"
#include "tests/testlib/testlib.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>

namespace {

// These are the tags the command files below refer to. SetUp appends KSAPP, naming the temp
// directory.
const char Defs[] =
    "env KSDOMAIN Plant\n"
    "tag copy_trigger digital\n"
    "tag report_no analog 7\n"
    "tag copy_status analog\n"
    "tag copy_done digital\n"
    "tag dir_trigger digital\n"
    "tag dir_pos analog\n"
    "tag l1 message\n"
    "tag l2 message\n"
    "tag l3 message\n"
    "tag spool_req message\n"
    "tag spool_ack message\n";

// The exit code of ksct, then what it wrote to stdout and to stderr.
struct result {
    int code;
    std::string out, err;
};

// Each test starts with a fresh tag file created from Defs. It is opened in this process and named
// by KSRTDB, so the ksct process reads the same file.
class Ksct : public ::testing::Test {
protected:
    kstest::TempDir dir;
    std::string db = dir / "tags.db";

    void SetUp() override {
        std::string defs = std::string(Defs) + "env KSAPP " + dir.path() + "\n";
        char err[256] = "";
        ASSERT_EQ(kernel_db_create(db.c_str(), defs.c_str(), err, sizeof err), 0) << err;
        ASSERT_EQ(kernel_db_open(db.c_str()), KE_OK);
        setenv("KSRTDB", db.c_str(), 1);
    }
    void TearDown() override {
        kernel_db_reset();
        unsetenv("KSRTDB");
    }

    // Runs ksct with the arguments (already quoted for the shell).
    result run(const std::string& args) {
        // Output goes to files in the temp directory and is read back after the run. A run that
        // did not exit normally gets code -1. The paths are put into the command unquoted.
        std::string cmd = kstest::build_dir() + "/bin/ksct " + args + " >" + (dir / "out.txt") + " 2>" +
                          (dir / "err.txt");
        int status = std::system(cmd.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, kstest::read_file(dir / "out.txt"),
                kstest::read_file(dir / "err.txt")};
    }

    // A missing name records a test failure and still returns r.
    tag_ref ref(const char* name) {
        tag_ref r = NO_TAG;
        int16_t type = 0;
        EXPECT_EQ(kernel_find_tag(name, &r, &type), 0) << name;
        return r;
    }
};

const char Commands[] =
    "# two commands\n"
    "COPY trigger=copy_trigger source=\"C:\\data\\rep%02d.txt\" source_tags=report_no "
    "destination=\"C:\\save dir\\\" status=copy_status completion=copy_done\r\n"
    "\n"
    "  dir  trigger=dir_trigger source=C:\\data\\*.* position=dir_pos lines=l1,l2,l3\n";

// Decodes the 4-byte tag reference at the given bytes and, on a mismatch, prints its type and
// index.
void expect_ref(const uint8_t* at, tag_ref want, const char* what) {
    tag_ref got = ct_get_tag_ref(at);
    EXPECT_TRUE(tag_equal(got, want)) << what << ": " << got.type << ":" << got.index;
}

TEST_F(Ksct, BuildWritesWhatTheReaderGivesBack) {
    kstest::write_file(dir / "cmds.txt", Commands);
    // The same commands are built in the wide layout and in the narrow one (--narrow). The version
    // differs, 0x0300 against 0x0200, while the reader returns the same fields for both.
    for (bool narrow : {false, true}) {
        SCOPED_TRACE(narrow ? "narrow" : "wide");
        result r = run("build " + (dir / "cmds.txt") + " " + (dir / "ksfm.ct") + (narrow ? " --narrow" : ""));
        ASSERT_EQ(r.code, 0) << r.err;

        ct_handle h{};
        ASSERT_EQ(ct_open(&h, dir.path().c_str(), "ksfm.ct"), CT_OK);
        EXPECT_EQ(h.version, narrow ? 0x0200 : 0x0300);
        ASSERT_EQ(h.table_count, 2u);

        // The 150-byte header as the offsets below lay it out: code at 0, trigger at 2, position
        // at 6, and a 50-byte source template at 10. Then four source tags at 60, a 50-byte
        // destination template at 76, four destination tags at 126, completion at 142 and status
        // at 146.
        uint8_t rec[150];
        ASSERT_EQ(ct_select(&h, 0), CT_OK);
        EXPECT_EQ(h.entry.header_length, 150u);
        EXPECT_EQ(h.entry.record_size, 4u);
        // COPY carries no records. DIR's records are its 4-byte line tags, three of them for l1,
        // l2 and l3.
        EXPECT_EQ(h.entry.record_count, 0u);
        ASSERT_EQ(ct_read_header(&h, rec, sizeof rec), CT_OK);
        EXPECT_EQ(ct_get16(rec), 0);  // COPY
        expect_ref(rec + 2, ref("copy_trigger"), "trigger");
        expect_ref(rec + 6, NO_TAG, "position");
        EXPECT_STREQ(reinterpret_cast<char*>(rec + 10), "C:\\data\\rep%02d.txt");
        expect_ref(rec + 60, ref("report_no"), "source tag 0");
        for (int i = 1; i < 4; ++i) expect_ref(rec + 60 + 4 * i, NO_TAG, "source tag");
        EXPECT_STREQ(reinterpret_cast<char*>(rec + 76), "C:\\save dir\\");
        for (int i = 0; i < 4; ++i) expect_ref(rec + 126 + 4 * i, NO_TAG, "destination tag");
        expect_ref(rec + 142, ref("copy_done"), "completion");
        expect_ref(rec + 146, ref("copy_status"), "status");

        ASSERT_EQ(ct_select(&h, 1), CT_OK);
        EXPECT_EQ(h.entry.record_count, 3u);
        ASSERT_EQ(ct_read_header(&h, rec, sizeof rec), CT_OK);
        EXPECT_EQ(ct_get16(rec), 3);  // DIR
        expect_ref(rec + 6, ref("dir_pos"), "position");
        EXPECT_STREQ(reinterpret_cast<char*>(rec + 10), "C:\\data\\*.*");
        EXPECT_STREQ(reinterpret_cast<char*>(rec + 76), "");
        expect_ref(rec + 142, NO_TAG, "completion");
        uint8_t lines[12];
        // Three records of 4 bytes fill the 12-byte buffer, starting from record 0.
        ASSERT_EQ(ct_read_records(&h, lines, sizeof lines, 0, 3), CT_OK);
        expect_ref(lines, ref("l1"), "line 0");
        expect_ref(lines + 4, ref("l2"), "line 1");
        expect_ref(lines + 8, ref("l3"), "line 2");
        EXPECT_EQ(ct_close(&h), CT_OK);
    }
}

TEST_F(Ksct, NumericCodeAndTemplateOfFullLength) {
    // A 49-character template fits its 50-byte field with the terminator at rec[59], that is 10 +
    // 49. The numeric code 9 is stored as it stands.
    std::string t49(49, 'x');
    kstest::write_file(dir / "cmds.txt", "9 trigger=copy_trigger source=" + t49 +
                                             "\nTYPE source=\"%*.*s\" source_tags=report_no,report_no,l1\n");
    result r = run("build " + (dir / "cmds.txt") + " " + (dir / "a.ct"));
    ASSERT_EQ(r.code, 0) << r.err;
    ct_handle h{};
    // A null directory with the full path as the name also opens the archive.
    ASSERT_EQ(ct_open(&h, nullptr, (dir / "a.ct").c_str()), CT_OK);
    uint8_t rec[150];
    ASSERT_EQ(ct_select(&h, 0), CT_OK);
    ASSERT_EQ(ct_read_header(&h, rec, sizeof rec), CT_OK);
    EXPECT_EQ(ct_get16(rec), 9);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(rec + 10)), t49);
    EXPECT_EQ(rec[59], 0);
    ASSERT_EQ(ct_select(&h, 1), CT_OK);
    ASSERT_EQ(ct_read_header(&h, rec, sizeof rec), CT_OK);
    // TYPE is stored as code 6.
    EXPECT_EQ(ct_get16(rec), 6);
    expect_ref(rec + 2, NO_TAG, "trigger");  // a table that is not loaded
    // %*.*s takes three tags (width, precision and the string), so the third source tag lands at
    // 60 + 2 * 4 = 68.
    expect_ref(rec + 68, ref("l1"), "source tag 2");
    EXPECT_EQ(ct_close(&h), CT_OK);
}

TEST_F(Ksct, BadLinesAreNamedAndNothingIsWritten) {
    // The limits are traced as follows. A 50-character template is one too many for the 50-byte
    // field. %d%d%*.*d takes 2 + 3 = 5 tags where a command holds 4. Five source tags exceed the
    // four slots.
    struct { const char* line; const char* message; } cases[] = {
        {"COPY trigger=nosuch", "unknown tag 'nosuch'"},
        {"COPY trigger=copy_trigger colour=red", "unknown key 'colour'"},
        {"COPY source_tags=l1,l1,l1,l1,l1", "source_tags lists 5 tags"},
        {"COPY source=xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", "source template is 50 characters"},
        {"COPY destination=%d%d destination_tags=l1", "destination template takes 2 tags but destination_tags gives 1"},
        {"COPY source=%d%d%*.*d source_tags=l1,l1,l1,l1", "source template takes 5 tags; a command holds 4"},
        {"COPY source=\"C:\\no end", "missing closing quote"},
        {"MOVE trigger=copy_trigger", "unknown command code 'MOVE'"},
        {"COPY trigger=copy_trigger trigger=dir_trigger", "key 'trigger' given twice"},
        {"trigger=copy_trigger", "must begin with a command code"},
        {"COPY lines=l1,,l2", "empty tag name"},
        {"COPY status", "expected key=value"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::string file = dir / "bad.txt";
        // The bad line is always the third, because the comment and the valid DIR line before it
        // count. A refused build must name file:3:, exit 1 and leave no output file.
        kstest::write_file(file, std::string("# comment\nDIR trigger=dir_trigger\n") + c.line + "\n");
        result r = run("build " + file + " " + (dir / "bad.ct"));
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find(file + ":3: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(kstest::file_exists(dir / "bad.ct"));
    }
    // Every bad line is reported, not only the first.
    kstest::write_file(dir / "bad.txt", "COPY trigger=x1\nCOPY trigger=copy_trigger\nCOPY trigger=x2\n");
    result r = run("build " + (dir / "bad.txt") + " " + (dir / "bad.ct"));
    EXPECT_NE(r.err.find(":1: unknown tag 'x1'"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(":3: unknown tag 'x2'"), std::string::npos) << r.err;
}

TEST_F(Ksct, GlobalTableServesTheLookup) {
    std::filesystem::create_directories(dir / "plant/ct");
    // Each argument maps a numeric ID to a tag. The table goes to plant/ct/global.ct inside the
    // KSAPP directory, where ct_global_tags looks it up.
    result r = run("global " + (dir / "plant/ct/global.ct") + " 30=spool_req 31=spool_ack 7=l1");
    ASSERT_EQ(r.code, 0) << r.err;
    // The application directory and domain come from the tag file.
    tag_ref refs[3];
    const uint32_t ids[3] = {31, 30, 99};
    // IDs 31 and 30 are found and returned in the order asked. 99 is not found and gets NO_TAG.
    // The return value counts the two found.
    EXPECT_EQ(ct_global_tags(refs, 3, ids), 2);
    EXPECT_TRUE(tag_equal(refs[0], ref("spool_ack")));
    EXPECT_TRUE(tag_equal(refs[1], ref("spool_req")));
    EXPECT_TRUE(tag_equal(refs[2], NO_TAG));

    // Arguments are numbered after the output path, so x=l1 is argument 2 and 31=nosuch is
    // argument 3. Both faults are reported, and no file is written.
    r = run("global " + (dir / "g.ct") + " 30=spool_req x=l1 31=nosuch");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("argument 2: expected ID=TAG"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("argument 3: unknown tag 'nosuch'"), std::string::npos) << r.err;
    EXPECT_FALSE(kstest::file_exists(dir / "g.ct"));
}

TEST_F(Ksct, DumpShowsDecodedRecords) {
    kstest::write_file(dir / "cmds.txt", Commands);
    ASSERT_EQ(run("build " + (dir / "cmds.txt") + " " + (dir / "ksfm.ct")).code, 0);
    result r = run("dump " + (dir / "ksfm.ct"));
    ASSERT_EQ(r.code, 0) << r.err;
    // The dump names the version and layout, each command by name and code, and each tag with its
    // name in parentheses.
    for (const char* want : {"version 0x0300 (wide layout), 2 tables", "command COPY (0)", "(copy_trigger)",
                             "source \"C:\\data\\rep%02d.txt\" tags", "(report_no)", "command DIR (3)",
                             "line 2: ", "(l3)"})
        EXPECT_NE(r.out.find(want), std::string::npos) << want << "\n" << r.out;

    kstest::write_file(dir / "junk.ct", "not an archive");
    // A file that is not a CT archive makes dump exit 1.
    r = run("dump " + (dir / "junk.ct"));
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("not a CT archive"), std::string::npos) << r.err;
}

TEST_F(Ksct, HelpAndUsage) {
    result r = run("--help");
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("ksct build COMMANDS OUT.ct [--narrow]"), std::string::npos);
    // Usage errors exit 2: no command, an unknown command, or build with only one argument. A
    // missing input file exits 1 and names the file.
    EXPECT_EQ(run("").code, 2);
    EXPECT_EQ(run("frobnicate").code, 2);
    EXPECT_EQ(run("build onlyone").code, 2);
    r = run("build " + (dir / "missing.txt") + " " + (dir / "x.ct"));
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("missing.txt"), std::string::npos);
}

}  // namespace

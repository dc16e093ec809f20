// The real ksspool program against a real tag file: files handed over by
// spool_request are kept per printer designation and logged, refusals
// come back as NAK reasons, and the program stops when asked.
#include "spooler/ksspool.h"
#include "support/support.h"
#include "tests/e2e/child.h"
#include "tests/testlib/testlib.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// Bounds both ksspool's start-up wait and its exit after a stop request.
constexpr int START_LIMIT_MS = 10000;

// Gives "?" on a failed read instead of failing a check, so the start-up wait simply keeps
// polling.
std::string read_text(tag_ref tag) {
    char buf[KS_MSG_MAX + 1];
    msg_value v = {buf, sizeof buf, 0};
    if (ks_read(KS_TOOL, &tag, 1, &v) != 0) return "?";
    return std::string(buf, v.length);
}

class Ksspool : public ::testing::Test {
protected:
    // Order matters: tag file, environment, global table, then ksspool. Only after ksspool has
    // written its idle "RDY" to spool_rep is the client task registered, so that reply is already
    // there when the client arrives.
    void SetUp() override {
        std::string defs = "env KSAPP " + dir.path() + "\nenv KSDOMAIN shared\n" +
                           "tag spool_req message\ntag spool_rep message\n";
        char err[256] = "";
        db = dir / "tags.db";
        ASSERT_EQ(kernel_db_create(db.c_str(), defs.c_str(), err, sizeof err), 0) << err;
        ASSERT_EQ(kernel_db_open(db.c_str()), KE_OK);
        // Set in this process so that ksct and ksspool inherit them; they stay set for the whole
        // process until TearDown unsets them.
        setenv("KSRTDB", db.c_str(), 1);
        setenv("KSDRIVES", ("C=" + dir.path() + "/c").c_str(), 1);
        fs::create_directories(dir / "shared/ct");
        fs::create_directories(dir / "c/data");
        // Identifiers 30 and 31 map to spool_req and spool_rep; WithoutSpoolerTagsItRefusesToRun
        // shows ksspool will not run without them.
        ASSERT_EQ(kstest::run({kstest::program("ksct"), "global", dir / "shared/ct/global.ct", "30=spool_req",
                               "31=spool_rep"}),
                  0);
        int16_t type;
        ASSERT_EQ(kernel_find_tag("spool_rep", &rep, &type), 0);
        spooler = kstest::child({kstest::program("ksspool"), "-o", dir / "printed"}, dir / "ksspool.out");
        ASSERT_TRUE(kstest::wait_until([&] { return read_text(rep) == "RDY"; }, START_LIMIT_MS))
            << kstest::read_file(dir / "ksspool.out");
        client = kernel_init_task("TCLIENT", "test client");
        ASSERT_GT(client, 0);
        spool_reset();
    }
    // The spooler is killed before the client task is exited and the tag file is reset.
    void TearDown() override {
        spooler.kill_and_reap();
        if (client > 0) kernel_exit_task(client);
        spool_reset();
        kernel_db_reset();
        unsetenv("KSRTDB");
        unsetenv("KSDRIVES");
    }

    kstest::TempDir dir;
    std::string db;
    tag_ref rep = NO_TAG;
    kstest::child spooler;
    int16_t client = -1;
};

// Job numbers run across all printers: 000001 to 000004 here, whatever the designation. "D2B" is
// stored under 2B, an empty designation under default, and the "bl" block under B as block.txt.
TEST_F(Ksspool, KeepsEachFileUnderItsPrinterAndLogsIt) {
    kstest::write_file(dir / "c/data/r1.txt", "first report\r\n");
    kstest::write_file(dir / "c/data/r2.txt", "second");
    EXPECT_EQ(spool_request(client, "2B", "C:/DATA/R1.TXT", 0), SPOOL_OK);
    EXPECT_EQ(spool_request(client, "D2B", "C:\\DATA\\R2.TXT", 0), SPOOL_OK);   // D: handed over by a remote print
    EXPECT_EQ(spool_request(client, "", "C:\\DATA\\R2.TXT", 0), SPOOL_OK);
    // The length 8 takes in the embedded NUL, so the block is taken by its length, not as a C
    // string.
    EXPECT_EQ(spool_request(client, "bl", "page\0two", 8), SPOOL_OK);

    EXPECT_EQ(kstest::read_file(dir / "printed/2B/000001-R1.TXT"), "first report\r\n");
    EXPECT_EQ(kstest::read_file(dir / "printed/2B/000002-R2.TXT"), "second");
    EXPECT_EQ(kstest::read_file(dir / "printed/default/000003-R2.TXT"), "second");
    EXPECT_EQ(kstest::read_file(dir / "printed/B/000004-block.txt"), std::string("page\0two", 8));

    std::string log = kstest::read_file(dir / "printed/ksspool.log");
    // bytes 14 is the length of "first report\r\n".
    EXPECT_NE(log.find("job 1 printer 2B file <C:/DATA/R1.TXT> bytes 14 stored <" + dir.path() +
                       "/printed/2B/000001-R1.TXT>: ACK\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("job 4 printer B block <> bytes 8"), std::string::npos) << log;
}

TEST_F(Ksspool, RefusalsAnswerWithTheirReason) {
    // A missing file and a malformed designation are refused with different NAK reasons.
    EXPECT_EQ(spool_request(client, "2", "C:\\DATA\\MISSING.TXT", 0), NAK_NOFILE);
    EXPECT_EQ(spool_request(client, "2-", "C:\\DATA\\MISSING.TXT", 0), NAK_BADREQUEST);
    // A printer directory that cannot be made: a file stands in its way.
    kstest::write_file(dir / "c/data/r1.txt", "x");
    // A plain file at printed/7 keeps the printer directory 7 from being created, which gives
    // NAK_NOSTORE.
    kstest::write_file(dir / "printed/7", "not a directory");
    EXPECT_EQ(spool_request(client, "7", "C:\\DATA\\R1.TXT", 0), NAK_NOSTORE);
    std::string log = kstest::read_file(dir / "printed/ksspool.log");
    EXPECT_NE(log.find("file <C:\\DATA\\MISSING.TXT> bytes 0 stored <>: NAK2"), std::string::npos) << log;
    EXPECT_NE(log.find(": NAK3"), std::string::npos) << log;
    // Still serving after the refusals.
    EXPECT_EQ(spool_request(client, "3", "C:\\DATA\\R1.TXT", 0), SPOOL_OK);
    EXPECT_EQ(kstest::read_file(dir / "printed/3/000001-R1.TXT"), "x");
}

TEST_F(Ksspool, StopsWhenAsked) {
    // ksspool runs as task KSSPOOL; asked to terminate, it must exit with code 0 within the limit.
    EXPECT_EQ(kernel_request_term("KSSPOOL"), 1);
    EXPECT_EQ(spooler.wait_exit(START_LIMIT_MS), 0);
}

// No ksct run here, so the global table lacks identifiers 30 and 31; ksspool must exit with 1 and
// name them.
TEST(KsspoolStart, WithoutSpoolerTagsItRefusesToRun) {
    kstest::TempDir dir;
    std::string defs = "env KSAPP " + dir.path() + "\nenv KSDOMAIN shared\ntag x message\n";
    char err[256] = "";
    ASSERT_EQ(kernel_db_create((dir / "tags.db").c_str(), defs.c_str(), err, sizeof err), 0) << err;
    setenv("KSRTDB", (dir / "tags.db").c_str(), 1);
    EXPECT_EQ(kstest::run({kstest::program("ksspool")}, dir / "out"), 1);
    EXPECT_NE(kstest::read_file(dir / "out").find("identifiers 30 and 31"), std::string::npos);
    unsetenv("KSRTDB");
}

}  // namespace

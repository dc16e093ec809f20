// Creating a tag file from definitions: the statements, and refusal of a
// bad definition with its line, leaving the existing file as it was.
#include "platform/kernel/tagfile.h"
#include "tests/kernel/kernel_test.h"

#include <cstddef>
#include <gtest/gtest.h>

using kt::ref;

TEST(DbCreate, StatementsCommentsAndInitialValues) {
    // A '#' after blanks starts a comment, but the '#' inside /data/my app#1 stays. Message text
    // keeps its inner blanks and loses those around it.
    kt::KernelDb db(
        "  # comment line\n"
        "\n"
        "env KSAPP /data/my app#1   # a path with a blank and a hash\n"
        "tag s analog -3\n"
        "task KSFM message=msg status=s\n"
        "tag msg message   two  words  # kept inside, trimmed outside\n"
        "tag big long 2147483647\n"
        "tag n none\n"
        "tag f float -0.25\n");
    ASSERT_TRUE(db.ok());
    char buf[64];
    ASSERT_NE(kernel_get_env("KSAPP", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "/data/my app#1");
    // KSUSER is not defined in this text, so it is not found.
    EXPECT_EQ(kernel_get_env("KSUSER", buf, sizeof buf), 0);
    // Env and task lines make no tags, so the five tag lines give a count of 5.
    ASSERT_EQ(kernel_tag_count(), 5);
    char name[KS_NAME_SIZE];
    tag_ref r;
    int16_t type;
    // Tags are numbered in definition order: n is the fourth tag line, hence index 3.
    ASSERT_EQ(kernel_tag_at(3, name, sizeof name, &r, &type), 0);
    EXPECT_STREQ(name, "n");
    EXPECT_EQ(type, TT_NONE);
    EXPECT_EQ(r.index, 3);
    char text[64];
    msg_value m{text, sizeof text, 0};
    tag_ref msg = ref("msg");
    ASSERT_EQ(ks_read(KS_TOOL, &msg, 1, &m), 0);
    EXPECT_STREQ(text, "two  words");
    int16_t s = 0;
    int32_t big = 0;
    double f = 0;
    tag_ref sr = ref("s"), br = ref("big"), fr = ref("f");
    EXPECT_EQ(ks_read(KS_TOOL, &sr, 1, &s), 0);
    EXPECT_EQ(ks_read(KS_TOOL, &br, 1, &big), 0);
    EXPECT_EQ(ks_read(KS_TOOL, &fr, 1, &f), 0);
    EXPECT_EQ(s, -3);
    EXPECT_EQ(big, 2147483647);
    EXPECT_EQ(f, -0.25);
    // The task line names s and msg, and msg is defined only after it, so a task line may refer
    // forward to tags.
    int16_t t = kernel_init_task("KSFM", "");
    task_info info;
    ASSERT_EQ(kernel_get_task_info(t, &info), 0);
    EXPECT_TRUE(tag_equal(info.status_tag, sr));
    EXPECT_TRUE(tag_equal(info.message_tag, msg));
    kernel_exit_task(t);
}

TEST(DbCreate, BadDefinitionNamesItsLineAndKeepsTheOldFile) {
    kstest::TempDir dir;
    std::string path = dir / "db";
    char err[256];
    ASSERT_EQ(kernel_db_create(path.c_str(), "tag keep analog 1\n", err, sizeof err), 0);
    std::string before = kstest::read_file(path);
    struct { const char* defs; int line; const char* says; } cases[] = {
        {"tag a analog\nbogus x\n", 2, "unknown statement"},
        {"tag a analogue\n", 1, "unknown tag type"},
        {"tag a analog 40000\n", 1, "does not fit"},
        {"tag a digital -32769\n", 1, "does not fit"},
        {"tag a long 1.5\n", 1, "does not fit"},
        {"tag a float x\n", 1, "does not fit"},
        {"tag a none 1\n", 1, "does not fit"},
        {"tag a\n", 1, "expected"},
        {"tag a analog\n\ntag a digital\n", 3, "defined twice"},
        {"env KSHOME /x\n", 1, "unknown runtime value"},
        {"env KSAPP\n", 1, "without a value"},
        {"task T status=nothing\ntag x analog\n", 1, "unknown status tag"},
        {"task T message=x\ntag x analog\n", 1, "must be a message"},
        {"task T status=x\ntag x message\n", 1, "must be digital or analog"},
        {"task T colour=red\n", 1, "expected status=TAG"},
        {"task T\ntask T\n", 2, "defined twice"},
    };
    for (auto& c : cases) {
        // Cleared so that a message left by the previous row cannot pass this row's checks.
        err[0] = '\0';
        EXPECT_EQ(kernel_db_create(path.c_str(), c.defs, err, sizeof err), c.line) << c.defs;
        std::string msg = err;
        // rfind from position 0 returns 0 only when err starts with 'line N: '.
        EXPECT_EQ(msg.rfind("line " + std::to_string(c.line) + ": ", 0), 0u) << msg;
        EXPECT_NE(msg.find(c.says), std::string::npos) << msg;
        EXPECT_EQ(kstest::read_file(path), before) << c.defs;
    }
    std::string longname = "tag " + std::string(KS_NAME_SIZE, 'n') + " analog\n";
    EXPECT_EQ(kernel_db_create(path.c_str(), longname.c_str(), err, sizeof err), 1);
    // A file that cannot be created returns -1 rather than a line number, and the existing file is
    // still untouched.
    EXPECT_EQ(kernel_db_create((dir / "no/such/dir/db").c_str(), "", err, sizeof err), -1);
    EXPECT_NE(std::string(err).find("cannot create"), std::string::npos) << err;
    EXPECT_EQ(kstest::read_file(path), before);
}

TEST(DbCreate, DamagedTagFileIsNotOpened) {
    kstest::TempDir dir;
    std::string path = dir / "db";
    char err[256];
    ASSERT_EQ(kernel_db_create(path.c_str(), "tag a analog\ntag m message hi\n", err, sizeof err), 0);
    const std::string good = kstest::read_file(path);
    // The tag records follow the header, so the second record, the message tag m, starts one
    // db_tag past it.
    size_t tag1 = sizeof(db_header) + sizeof(db_tag);  // the message tag
    struct { const char* what; size_t at; std::string bytes; size_t keep; } cases[] = {
        {"magic", 0, "X", good.size()},
        {"tag count past the end", offsetof(db_header, tag_count), std::string("\xff\x00\x00\x00", 4), good.size()},
        {"text beyond the file", tag1 + offsetof(db_tag, text_off), std::string("\xf0\xff\xff\x00", 4), good.size()},
        {"unknown tag type", tag1 + offsetof(db_tag, type), std::string("\x09\x00", 2), good.size()},
        {"cut short", 0, "", good.size() - 1},
        {"empty", 0, "", 0},
    };
    for (auto& c : cases) {
        // Each case starts from the good bytes cut to keep bytes, then overwritten at offset at
        // with the listed bytes. An empty bytes string means truncation alone.
        std::string bad = good.substr(0, c.keep);
        if (!c.bytes.empty()) bad.replace(c.at, c.bytes.size(), c.bytes);
        kstest::write_file(path, bad);
        // Opening must fail with KE_NODB, and registering a task must fail as well.
        EXPECT_EQ(kernel_db_open(path.c_str()), KE_NODB) << c.what;
        EXPECT_LT(kernel_init_task("T", ""), 0) << c.what;
    }
    // Putting the good bytes back opens again, which shows that each failure came from the damage.
    kstest::write_file(path, good);
    EXPECT_EQ(kernel_db_open(path.c_str()), KE_OK);
    kernel_db_reset();
}

// Reads and writes of every tag type, message cuts, failures and ks_errno,
// runtime values and task information.
#include "tests/kernel/kernel_test.h"

#include <cstring>
#include <gtest/gtest.h>

using kt::ref;

TEST(TagIo, EveryTypeRoundTrips) {
    kt::KernelDb db;
    ASSERT_TRUE(db.ok());
    int16_t t = kernel_init_task("T", "test");
    ASSERT_GT(t, 0);
    // Digital and analog tags both keep the full 16-bit range.
    for (const char* name : {"d0", "a0"}) {
        for (int16_t v : {int16_t(0), int16_t(-32768), int16_t(32767), int16_t(-1)}) {
            tag_ref r = ref(name);
            int16_t got = 99;
            ASSERT_EQ(kernel_write(t, &r, 1, &v), 0) << name;
            ASSERT_EQ(ks_read(t, &r, 1, &got), 0) << name;
            EXPECT_EQ(got, v) << name;
        }
    }
    for (int32_t v : {INT32_MIN, INT32_MAX, 0, -5}) {
        tag_ref r = ref("l0");
        int32_t got = 1;
        // The 32-bit long tag is written and read through the _alt calls.
        ASSERT_EQ(kernel_write_alt(t, &r, 1, &v), 0);
        ASSERT_EQ(kernel_read_alt(t, &r, 1, &got), 0);
        EXPECT_EQ(got, v);
    }
    // 1e-310 is a subnormal double, and it must compare equal after the round trip like the
    // others.
    for (double v : {0.0, -1.5e300, 3.141592653589793, 1e-310}) {
        tag_ref r = ref("f0");
        double got = 7;
        ASSERT_EQ(kernel_write(t, &r, 1, &v), 0);
        ASSERT_EQ(ks_read(t, &r, 1, &got), 0);
        EXPECT_EQ(got, v);
    }
    // Messages carry their length: blanks, NUL bytes and the longest text.
    std::string longest(KS_MSG_MAX, 'x');
    // A blank inside the longest text checks that blanks survive at full length.
    longest[5] = ' ';
    for (std::string v : {std::string(""), std::string("  two blanks  "), std::string("a\0b", 3), longest}) {
        tag_ref r = ref("m1");
        // The length is taken from the string's size, so the embedded NUL in "a\0b" is carried as
        // data.
        msg_value in{v.data(), 512, static_cast<uint16_t>(v.size())};
        ASSERT_EQ(kernel_write(t, &r, 1, &in), 0);
        // One byte more than KS_MSG_MAX, so the longest text still has room for the terminator
        // checked below.
        char buf[KS_MSG_MAX + 1];
        msg_value out{buf, sizeof buf, 0};
        ASSERT_EQ(ks_read(t, &r, 1, &out), 0);
        EXPECT_EQ(std::string(buf, out.length), v);
        EXPECT_EQ(buf[out.length], '\0');
    }
    kernel_exit_task(t);
}

TEST(TagIo, InitialValuesAndSeveralTagsInOneCall) {
    kt::KernelDb db;
    tag_ref nums[] = {ref("a0"), ref("d0"), ref("a1")};
    // Preset to 1, so a 0 proves the read stored the tag's initial value. Several tags in one call
    // fill the array in list order.
    int16_t v[3] = {1, 1, 1};
    ASSERT_EQ(ks_read(KS_TOOL, nums, 3, v), 0);
    EXPECT_EQ(v[0], 7);
    EXPECT_EQ(v[1], 0);
    EXPECT_EQ(v[2], 0);
    char b1[32], b2[32];
    msg_value m[2] = {{b1, sizeof b1, 0}, {b2, sizeof b2, 0}};
    tag_ref msgs[] = {ref("m0"), ref("m1")};
    ASSERT_EQ(ks_read(KS_TOOL, msgs, 2, m), 0);
    EXPECT_STREQ(b1, "hello world");
    EXPECT_EQ(m[0].length, 11);
    EXPECT_EQ(m[1].length, 0);
    double f = 0;
    int32_t l = 0;
    tag_ref fr = ref("f0"), lr = ref("l0");
    ASSERT_EQ(ks_read(KS_TOOL, &fr, 1, &f), 0);
    ASSERT_EQ(ks_read(KS_TOOL, &lr, 1, &l), 0);
    EXPECT_EQ(f, 2.5);
    EXPECT_EQ(l, -100000);
}

TEST(TagIo, MessageReadIntoSmallerCapacityIsCut) {
    kt::KernelDb db;
    tag_ref r = ref("m0");  // "hello world"
    // Capacity counts the terminator: cap 6 stores 5 characters plus NUL, cap 1 stores only NUL,
    // and cap 12 just fits 11 characters. The 'Z' fill and the 999 length show that nothing lands
    // at buf[cap] and that length is overwritten.
    struct { uint16_t cap; const char* want; } cases[] = {{6, "hello"}, {1, ""}, {12, "hello world"}, {200, "hello world"}};
    for (auto& c : cases) {
        char buf[256];
        std::memset(buf, 'Z', sizeof buf);
        msg_value m{buf, c.cap, 999};
        ASSERT_EQ(ks_read(KS_TOOL, &r, 1, &m), 0);
        EXPECT_STREQ(buf, c.want) << c.cap;
        EXPECT_EQ(m.length, std::strlen(c.want)) << c.cap;
        EXPECT_EQ(buf[c.cap], 'Z') << "wrote past capacity " << c.cap;
    }
}

TEST(TagIo, FailuresLeaveValuesAndSayWhy) {
    kt::KernelDb db;
    int16_t t = kernel_init_task("T", "test");
    ASSERT_GT(t, 0);
    int16_t i16 = 5;
    std::string big(KS_MSG_MAX + 1, 'y');
    msg_value toolong{big.data(), 512, static_cast<uint16_t>(big.size())};
    // A tag_ref must match in both type and index, so a0's index with the float type is not found.
    // A call with one bad tag out of two is refused as a whole with KE_NOTAG.
    tag_ref missing_index{TT_ANALOG, 999}, wrong_type{TT_FLOAT, ref("a0").index};
    tag_ref mixed[] = {ref("a0"), ref("l0")}, half_bad[] = {ref("a1"), missing_index};
    tag_ref none = ref("n0"), m1 = ref("m1");
    struct { const char* what; const tag_ref* tags; int count; const void* value; int err; } cases[] = {
        {"missing index", &missing_index, 1, &i16, KE_NOTAG},
        {"no tag", &NO_TAG, 1, &i16, KE_NOTAG},
        {"type half differs", &wrong_type, 1, &i16, KE_NOTAG},
        {"mixed value types", mixed, 2, &i16, KE_MIXED},
        {"one bad of two", half_bad, 2, &i16, KE_NOTAG},
        {"tag without value", &none, 1, &i16, KE_TYPE},
        {"message too long", &m1, 1, &toolong, KE_TYPE},
        {"no tags", mixed, 0, &i16, KE_ARG},
    };
    for (auto& c : cases) {
        EXPECT_NE(kernel_write(t, c.tags, c.count, c.value), 0) << c.what;
        EXPECT_EQ(ks_errno(t), c.err) << c.what;
        // The message that is too long is a write-only case. Its value is not used as a read
        // target.
        if (c.value != &toolong) {
            // Eight zeroed bytes make room for two 32-bit values or one double, so a read that
            // stored anything stays inside the buffer.
            int32_t out[2] = {};
            EXPECT_NE(ks_read(t, c.tags, c.count, out), 0) << c.what;
            EXPECT_EQ(ks_errno(t), c.err) << c.what;
        }
    }
    int16_t a1 = 1;
    // a1 still reads its initial 0 after the refused write of half_bad.
    ASSERT_EQ(ks_read(t, &half_bad[0], 1, &a1), 0);
    EXPECT_EQ(a1, 0) << "a refused call stored part of its values";
    // t + 1 is not a registered task, so the call fails with KE_BADTASK.
    EXPECT_NE(ks_read(int16_t(t + 1), &half_bad[0], 1, &a1), 0);
    EXPECT_EQ(ks_errno(int16_t(t + 1)), KE_BADTASK);
    int16_t types[2];
    // Types are filled in per tag: the missing one gets -1, and the call reports KE_NOTAG.
    EXPECT_EQ(kernel_tag_info(half_bad, 2, types, 0), KE_NOTAG);
    EXPECT_EQ(types[0], TT_ANALOG);
    EXPECT_EQ(types[1], -1);
    kernel_exit_task(t);
}

TEST(TagIo, NoDatabase) {
    kstest::TempDir dir;
    kernel_db_reset();
    unsetenv("KSRTDB");
    EXPECT_LT(kernel_init_task("T", ""), 0);
    // A 100000-byte file named by KSRTDB is not accepted as a tag file either.
    kstest::write_file(dir / "junk", std::string(100000, 'j'));
    setenv("KSRTDB", (dir / "junk").c_str(), 1);
    EXPECT_LT(kernel_init_task("T", ""), 0);
    int16_t v;
    tag_ref r{TT_ANALOG, 0};
    // Without a database the read returns KE_NODB itself, and ks_errno for KS_TOOL repeats it.
    EXPECT_EQ(ks_read(KS_TOOL, &r, 1, &v), KE_NODB);
    EXPECT_EQ(ks_errno(KS_TOOL), KE_NODB);
    unsetenv("KSRTDB");
    kernel_db_reset();
}

TEST(TagIo, RuntimeValuesAndTaskInformation) {
    kt::KernelDb db;
    char buf[64];
    EXPECT_NE(kernel_get_env("KSAPP", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "/srv/app");
    // 'operator' is 8 characters, so a size of 9 fits it with the terminator and a size of 8 does
    // not.
    EXPECT_NE(kernel_get_env("KSUSER", buf, 9), 0);
    EXPECT_STREQ(buf, "operator");
    EXPECT_EQ(kernel_get_env("KSUSER", buf, 8), 0) << "a cut value must not pass as found";
    // PATH is not defined in the tag file, so it is not found.
    EXPECT_EQ(kernel_get_env("PATH", buf, sizeof buf), 0);
    int16_t t = kernel_init_task("KSFM", "Kestrane File Manager");
    ASSERT_GT(t, 0);
    // The high byte of a task handle is its instance number for that name, so the second KSFM
    // below gets 2.
    EXPECT_EQ(t >> 8, 1) << "first instance";
    task_info info;
    ASSERT_EQ(kernel_get_task_info(t, &info), 0);
    EXPECT_STREQ(info.app_dir, "/srv/app");
    EXPECT_TRUE(tag_equal(info.status_tag, ref("ksfm_status")));
    EXPECT_TRUE(tag_equal(info.message_tag, ref("ksfm_msg")));
    int16_t other = kernel_init_task("OTHER", "");
    ASSERT_GT(other, 0);
    ASSERT_EQ(kernel_get_task_info(other, &info), 0);
    // OTHER has no task line, so it has neither a status nor a message tag.
    EXPECT_FALSE(tag_present(info.status_tag));
    EXPECT_FALSE(tag_present(info.message_tag));
    int16_t second = kernel_init_task("KSFM", "");
    EXPECT_EQ(second >> 8, 2) << "second instance of one name";
    kernel_exit_task(second);
    kernel_exit_task(other);
    kernel_exit_task(t);
    // After kernel_exit_task the handle gives no task information, and kernel_test_term returns 1.
    EXPECT_NE(kernel_get_task_info(t, &info), 0);
    EXPECT_EQ(kernel_test_term(t), 1) << "a deregistered task cannot go on";
}

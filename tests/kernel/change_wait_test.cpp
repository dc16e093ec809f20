// change_wait: across processes, the writer's own bit, the order of the
// search from the given position, and message values.
#include "tests/kernel/kernel_test.h"

#include <gtest/gtest.h>

using kt::ref;

namespace {

// Writes one 16-bit value to the tag of that name as the given task and passes on kernel_write's
// result, which the tests expect to be 0. A name that is not found gives NO_TAG.
int write_i16(int16_t task, const char* name, int16_t v) {
    tag_ref r = ref(name);
    return kernel_write(task, &r, 1, &v);
}

}  // namespace

TEST(ChangeWait, OtherProcessWriteWakesWaiterWithPositionAndValue) {
    kt::KernelDb db;
    ASSERT_TRUE(db.ok());
    kt::Child waiter([](int fd) {
        int16_t t = kernel_init_task("W", "waiter");
        if (t <= 0) return 1;
        tag_ref list[] = {ref("a0"), ref("a1"), ref("a2")};
        // The child says ready before it enters the wait, so the parent's write may land before or
        // after the wait starts. The test expects the same report either way.
        kt::say(fd, "ready");
        int index = 0;
        int16_t value = 0;
        int r = change_wait(t, list, 3, &index, &value);
        kt::say(fd, std::to_string(r) + " " + std::to_string(index) + " " + std::to_string(value));
        kernel_exit_task(t);
        return 0;
    });
    ASSERT_EQ(waiter.line(), "ready");
    ASSERT_EQ(write_i16(KS_TOOL, "a2", -42), 0);
    // The report is result 0, then position 2 because a2 is the third entry of the child's list,
    // then the value written.
    EXPECT_EQ(waiter.line(), "0 2 -42");
    EXPECT_EQ(waiter.wait(), 0);
}

TEST(ChangeWait, WriterDoesNotSeeItsOwnWrite) {
    kt::KernelDb db;
    int16_t a = kernel_init_task("A", ""), b = kernel_init_task("B", "");
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    ASSERT_EQ(write_i16(a, "a0", 1), 0);
    ASSERT_EQ(write_i16(b, "a1", 2), 0);
    tag_ref list[] = {ref("a0"), ref("a1")};
    int index = 0;
    int16_t v = 0;
    // A's own write to a0 is not reported to A, so its wait skips position 0 and returns a1,
    // written by B, at position 1 with value 2. B in turn sees a0 with 1.
    ASSERT_EQ(change_wait(a, list, 2, &index, &v), 0);
    EXPECT_EQ(index, 1) << "A was woken by its own write";
    EXPECT_EQ(v, 2);
    index = 0;
    ASSERT_EQ(change_wait(b, list, 2, &index, &v), 0);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(v, 1);
    kernel_exit_task(a);
    kernel_exit_task(b);
}

TEST(ChangeWait, SearchesFromPositionToEndThenFromStart) {
    kt::KernelDb db;
    int16_t t = kernel_init_task("T", "");
    ASSERT_GT(t, 0);
    tag_ref list[] = {ref("a0"), ref("a1"), ref("a2"), ref("a3")};
    // Changes at positions 0 and 2; each row: start position, what comes.
    struct { int start; int first; int second; } cases[] = {{0, 0, 2}, {1, 2, 0}, {2, 2, 0}, {3, 0, 2}, {9, 0, 2}};
    for (auto& c : cases) {
        // Both writes are repeated in each row because the previous row's two waits consumed both
        // changes.
        ASSERT_EQ(write_i16(KS_TOOL, "a0", 10), 0);
        ASSERT_EQ(write_i16(KS_TOOL, "a2", 12), 0);
        int index = c.start;
        int16_t v = 0;
        // With changes at 0 and 2, a start of 1 tries 1, then 2, and returns 2. A start of 3 tries
        // 3, wraps and returns 0. A start of 9, past the end, behaves like 0. The second call
        // finds the other change, so the first cleared only its own bit.
        ASSERT_EQ(change_wait(t, list, 4, &index, &v), 0);
        EXPECT_EQ(index, c.first) << "from " << c.start;
        // a0 holds 10 and a2 holds 12, so the value is 10 plus the position found.
        EXPECT_EQ(v, 10 + c.first);
        index = c.start;
        ASSERT_EQ(change_wait(t, list, 4, &index, &v), 0);
        EXPECT_EQ(index, c.second) << "from " << c.start;
    }
    kernel_exit_task(t);
}

TEST(ChangeWait, DeliversMessageAndClearsOnlyThatBit) {
    kt::KernelDb db;
    int16_t t = kernel_init_task("T", "");
    ASSERT_GT(t, 0);
    tag_ref m1 = ref("m1");
    char text[] = "ACK";
    // For a message tag the value is a msg_value: the second field is the buffer's capacity and
    // the third the length, filled in on a read.
    msg_value in{text, 512, 3};
    ASSERT_EQ(kernel_write(KS_TOOL, &m1, 1, &in), 0);
    ASSERT_EQ(write_i16(KS_TOOL, "a0", 3), 0);
    char buf[6];
    msg_value out{buf, sizeof buf, 0};
    int index = 0;
    ASSERT_EQ(change_wait(t, &m1, 1, &index, &out), 0);
    EXPECT_STREQ(buf, "ACK");
    EXPECT_EQ(out.length, 3);
    tag_ref a0 = ref("a0");
    int16_t v = 0;
    // Waiting on m1 alone must have left a0's change pending, so this wait on a0 returns its
    // value.
    ASSERT_EQ(change_wait(t, &a0, 1, &index, &v), 0) << "the other tag's bit was lost";
    EXPECT_EQ(v, 3);
    kernel_exit_task(t);
}

// The bounded copy and the fault-injection switch of the host layer.
#include "platform/base/base.h"
#include "tests/testlib/testlib.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>

// ks_strlcpy copies at most size-1 characters, always terminates the copy, and returns the full
// source length. For example, "abcdefgh" with size 4 gives "abc" and returns 8, and "x" with size
// 1 gives "".
TEST(BoundedCopy, CutsTerminatesAndReportsSourceLength) {
    struct { const char* src; size_t size; const char* want; size_t ret; } cases[] = {
        {"abc", 8, "abc", 3}, {"abcdefgh", 4, "abc", 8}, {"", 4, "", 0}, {"abcd", 5, "abcd", 4},
        {"abcde", 5, "abcd", 5}, {"x", 1, "", 1},
    };
    for (auto& c : cases) {
        char buf[16];
        // Filling the buffer with 'Z' lets the check below see any byte written at or past index
        // size.
        std::memset(buf, 'Z', sizeof buf);
        EXPECT_EQ(ks_strlcpy(buf, c.src, c.size), c.ret) << c.src;
        EXPECT_STREQ(buf, c.want) << c.src;
        EXPECT_EQ(buf[c.size], 'Z') << "wrote past the field for " << c.src;
    }
    char field[3];
    EXPECT_EQ(ks_copy(field, "toolong"), 7u);
    EXPECT_STREQ(field, "to");
    // ks_field_len counts up to the first NUL within the field. When there is none, it returns the
    // field size.
    EXPECT_EQ(ks_field_len("ab\0cd", 5), 2u);
    EXPECT_EQ(ks_field_len("abcde", 5), 5u);
}

TEST(FaultInjection, NthCallFailsWithChosenErrno) {
    kstest::TempDir dir;
    kstest::write_file(dir / "f", "0123456789");
    // Only the second read is armed to fail, and it sets errno to EIO.
    sys_fault_arm("read", 2, EIO);
    int fd = sys_open((dir / "f").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    char buf[4];
    EXPECT_EQ(sys_read(fd, buf, 4), 4);
    EXPECT_EQ(sys_read(fd, buf, 4), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_TRUE(sys_fault_fired());
    EXPECT_EQ(sys_read(fd, buf, 4), 4);  // only the second call fails
    sys_fault_arm("write", 1, ENOSPC, true);
    EXPECT_EQ(sys_write_full(fd, "x", 1), -1);
    EXPECT_EQ(errno, ENOSPC);
    sys_fault_clear();
    sys_close(fd);
}

TEST(FullReads, ShortReadAtEndOfFile) {
    kstest::TempDir dir;
    kstest::write_file(dir / "f", "abc");
    int fd = sys_open((dir / "f").c_str(), O_RDONLY);
    char buf[10];
    // A file shorter than the buffer gives back the bytes actually read: 3 of 10.
    EXPECT_EQ(sys_read_full(fd, buf, sizeof buf), 3);
    sys_close(fd);
}

// The catalogue when memory runs out (the Nth allocation fails, for every
// N until none does), and message texts as outside data: random texts
// used as formats through msg_format never crash or overrun.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <random>
#include <string>

#include "platform/base/base.h"
#include "support/msg_catalogue.h"
#include "support/support.h"
#include "tests/msg/env_guard.h"
#include "tests/testlib/testlib.h"

namespace {
int Fail_at = 0;   // 0: no failure armed; n: the nth nothrow allocation fails
int Alloc_count = 0;
bool Fail_fired = false;

bool fail_now() {
    if (Fail_at == 0) return false;
    if (++Alloc_count != Fail_at) return false;
    Fail_fired = true;
    return true;
}
}  // namespace

// The catalogue allocates with new (std::nothrow); these let a test make
// one of those allocations fail.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    return fail_now() ? nullptr : ::operator new(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return fail_now() ? nullptr : ::operator new[](n);
}

namespace {

class CatalogueFaults : public ::testing::Test {
protected:
    void SetUp() override { msg_reset(); }
    void TearDown() override {
        Fail_at = 0;
        msg_reset();
    }
    EnvGuard env;
    kstest::TempDir root;
};

TEST_F(CatalogueFaults, EveryFailedAllocationGivesADefinedResult) {
    put_file(root / "msg/en/first.txt", "A one\nB two\nC three\n");
    put_file(root / "msg/en/second.txt", "B second\nD four\n");
    setenv("KSROOT", root.path().c_str(), 1);
    bool saw_error_text = false;
    for (int n = 1;; ++n) {
        msg_reset();
        Fail_at = n;
        Alloc_count = 0;
        Fail_fired = false;
        int first = msg_load("first", nullptr);
        int second = msg_load("second", nullptr);
        Fail_at = 0;
        if (!Fail_fired) {
            EXPECT_EQ(first, 3);
            EXPECT_EQ(second, 1);
            EXPECT_STREQ(msg_text("B"), "second");
            EXPECT_TRUE(saw_error_text);
            break;
        }
        // A load gives its full count or -1 (the files layer may get
        // round a failure of its own); entries stored before a failure
        // remain, and a replaced text that could not be copied reads
        // "Error".
        EXPECT_TRUE(first == -1 || first == 3) << n;
        EXPECT_TRUE(second == -1 || second == 1 || second == 2) << n;
        if (std::strcmp(msg_text("B"), "Error") == 0) {
            saw_error_text = true;
            EXPECT_EQ(second, -1);
        }
        for (const char* key : {"A", "B", "C", "D"}) {
            const char* text = msg_text(key);
            ASSERT_NE(text, nullptr) << n;
            std::string t = text;
            EXPECT_TRUE(t == key || t == "one" || t == "two" || t == "second" || t == "three" ||
                        t == "four" || t == "Error")
                << n << " " << key << "=" << t;
        }
        ASSERT_LT(n, 1000);
    }
}

TEST(MessageTextsAsData, RandomTextsNeverOverrunTheOutput) {
    const char alphabet[] = "%%%%-+0123456789.*lsdcfeEgGxXuoiq \\\"|#\tabc";
    std::mt19937 rng(12345);
    std::uniform_int_distribution<size_t> pick(0, sizeof alphabet - 2);
    std::uniform_int_distribution<int> length(0, 40);
    int formatted = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string line = "K ";
        for (int i = length(rng); i > 0; --i) line += alphabet[pick(rng)];
        line += "\n";
        char buf[MSG_LINE_MAX + 1];
        ks_copy(buf, line);
        msg_entry entry;
        msg_reset();
        if (msg_parse_line(buf, entry) == MSG_OK) {
            int added;
            ASSERT_EQ(msg_insert(entry.key, entry.text, &added), MSG_OK);
        }
        char out[48];
        std::memset(out, 'Z', sizeof out);
        int n = msg_format(out, sizeof out - 8, "K", "sdf", "text", 42, 2.5);
        ASSERT_GE(n, 0);
        size_t len = std::strlen(out);
        ASSERT_LT(len, sizeof out - 8) << line;
        for (size_t i = sizeof out - 8; i < sizeof out; ++i) ASSERT_EQ(out[i], 'Z') << line;
        if (std::strncmp(out, "K text 42 2.5", 13) != 0) ++formatted;
    }
    msg_reset();
    EXPECT_GT(formatted, 1000);  // many texts were really used as formats
}

}  // namespace

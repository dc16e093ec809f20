// Faults around the local work of the real ksfm: a destination disk that
// fills up during a copy, a spooler that never answers, and a task killed
// while it holds the kernel lock.
#include "tests/fault/node.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/mount.h>

namespace fs = std::filesystem;

namespace {

using ft::LIMIT_MS;

std::string bytes(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return s;
}

// How the destination runs out of room.
enum class full_by { small_file_system, injected_enospc };

class DiskFull : public ft::Node, public ::testing::WithParamInterface<full_by> {
protected:
    void TearDown() override {
        ft::Node::TearDown();
        if (mounted) umount2((dir / "d").c_str(), MNT_DETACH);
    }
    bool mounted = false;
};

TEST_P(DiskFull, LocalCopyEndsWithWriteFailureAndTheNextCopyWorks) {
    const std::string data = bytes(1 << 20);
    kstest::write_file(dir / "c/big.dat", data);
    kstest::write_file(dir / "c/small.dat", "small");
    std::vector<std::string> env;
    if (GetParam() == full_by::small_file_system) {
        if (mount("tmpfs", (dir / "d").c_str(), "tmpfs", 0, "size=64k") != 0)
            GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
        mounted = true;
    } else {
        // The first write of the process is the copy's first.
        env.push_back("KS_FAULT=write:1:" + std::to_string(ENOSPC));
    }
    start_ksfm(env);

    EXPECT_EQ(fire("copy", "C:\\BIG.DAT", "D:\\BIG.DAT"), 15);
    EXPECT_EQ(text("ksfm_msg").rfind(catalogue("FILEWRITE") + ": ", 0), 0u) << text("ksfm_msg");
    EXPECT_EQ(kstest::read_file(dir / "c/big.dat"), data);
    EXPECT_LT(fs::file_size(dir / "d/BIG.DAT"), data.size());

    // The room given back, the task goes on as before.
    fs::remove(dir / "d/BIG.DAT");
    EXPECT_EQ(fire("copy", "C:\\SMALL.DAT", "D:\\SMALL.DAT"), 0) << text("ksfm_msg");
    EXPECT_EQ(kstest::read_file(dir / "d/SMALL.DAT"), "small");
}

INSTANTIATE_TEST_SUITE_P(Fault, DiskFull, ::testing::Values(full_by::small_file_system, full_by::injected_enospc),
                         [](const auto& info) {
                             return info.param == full_by::small_file_system ? "SmallFileSystem" : "InjectedEnospc";
                         });

// A spooler that answered once ("RDY" in its reply tag) and is gone: a
// PRINT writes its request and waits under the kernel lock.
class NoSpooler : public ft::Node {
protected:
    void print_and_wait_for_request() {
        kstest::write_file(dir / "c/f.txt", "page");
        set_text("spool_req", "");
        set_text("spool_rep", "RDY");
        start_ksfm();
        trigger("prt", "C:\\F.TXT", "1");
        ASSERT_TRUE(kstest::wait_until([&] { return !text("spool_req").empty(); }, LIMIT_MS)) << ksfm_output();
    }
};

TEST_F(NoSpooler, PrintEndsWhenTheTaskIsAskedToStopAndTheDatabaseStaysUsable) {
    print_and_wait_for_request();
    // Other tasks keep reading and writing meanwhile.
    EXPECT_EQ(kstest::run({kstest::program("kstag"), "set", "copy_src", "still here"}, "", LIMIT_MS), 0);
    EXPECT_EQ(kstest::run({kstest::program("kstag"), "get", "copy_src"}, dir / "get.out", LIMIT_MS), 0);
    EXPECT_EQ(kstest::read_file(dir / "get.out"), "copy_src=still here\n");
    EXPECT_EQ(i16("prt_done"), 0);

    EXPECT_EQ(stop_ksfm(), 0) << ksfm_output();
    EXPECT_EQ(i16("prt_done"), 1);
    EXPECT_EQ(i16("prt_status"), 12);
    EXPECT_TRUE(ft::lock_free_within(LIMIT_MS));
}

TEST_F(NoSpooler, TaskKilledHoldingTheLockBlocksNoOtherTask) {
    print_and_wait_for_request();
    ksfm.kill_and_reap();
    EXPECT_TRUE(ft::lock_free_within(LIMIT_MS));

    // A spooler and a new task: printing works again.
    start_spooler();
    start_ksfm();
    EXPECT_EQ(fire("prt", "C:\\F.TXT", "2"), 0) << text("ksfm_msg");
    EXPECT_TRUE(kstest::wait_until([&] { return fs::exists(dir / "printed/2"); }, LIMIT_MS));
}

}  // namespace

// The real ksfm against the real ksfmserv of NODE2 (its own drive D),
// each killed in the middle of a transfer: a killed server makes the copy
// end with 8 and a restarted one serves the next command; a killed client
// leaves no file in place on the server, which serves the next client.
#include "tests/fault/node.h"

#include <csignal>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

using ft::LIMIT_MS;

constexpr size_t BIG = 8u << 20;  // many seconds of stop-and-wait packets

class ServerFault : public ft::Node {
protected:
    void SetUp() override {
        ft::Node::SetUp();
        fs::create_directories(dir / "srv");
    }
    void TearDown() override {
        server.kill_and_reap();
        ft::Node::TearDown();
    }
    void start_server() {
        std::string log = dir / "ksfmserv.out";
        kstest::write_file(log, "");
        server = kstest::child({"/usr/bin/env", "KSDRIVES=D=" + dir.path() + "/srv", kstest::program("ksfmserv"),
                                "--allow", "NODE1", "--node", "NODE2"},
                               log);
        ASSERT_TRUE(kstest::wait_until([&] { return kstest::read_file(log).find("listening") != std::string::npos; },
                                       LIMIT_MS))
            << kstest::read_file(log);
    }
    // Size of the largest regular file directly under host directory d.
    static uintmax_t largest_file(const std::string& d) {
        uintmax_t most = 0;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(d, ec))
            if (e.is_regular_file(ec)) most = std::max(most, e.file_size(ec));
        return most;
    }
    kstest::child server;
};

TEST_F(ServerFault, ServerKilledMidCopyEndsTheCopyWith8AndTheNextCopyWorks) {
    kstest::write_file(dir / "srv/big.dat", std::string(BIG, 'b'));
    kstest::write_file(dir / "srv/small.txt", "small");
    start_server();
    start_ksfm();
    trigger("copy", "\\\\NODE2\\D:\\BIG.DAT", "C:\\BIG.DAT");
    ASSERT_TRUE(kstest::wait_until([&] { return largest_file(dir / "c") > 0; }, LIMIT_MS)) << ksfm_output();
    server.kill_and_reap();
    ASSERT_TRUE(kstest::wait_until([&] { return i16("copy_done") == 1; }, LIMIT_MS)) << ksfm_output();
    EXPECT_EQ(i16("copy_status"), 8);
    EXPECT_LT(fs::file_size(dir / "c/BIG.DAT"), BIG);

    start_server();
    EXPECT_EQ(fire("copy", "\\\\NODE2\\D:\\SMALL.TXT", "C:\\SMALL.TXT"), 0) << text("ksfm_msg");
    EXPECT_EQ(kstest::read_file(dir / "c/SMALL.TXT"), "small");
}

TEST_F(ServerFault, ClientKilledMidCopyLeavesNoFileAndTheServerServesTheNextClient) {
    kstest::write_file(dir / "c/big.dat", std::string(BIG, 'c'));
    kstest::write_file(dir / "c/small.txt", "small");
    start_server();
    start_ksfm();
    trigger("copy", "C:\\BIG.DAT", "\\\\NODE2\\D:\\BIG.DAT");
    ASSERT_TRUE(kstest::wait_until([&] { return largest_file(dir / "srv") > 0; }, LIMIT_MS)) << ksfm_output();
    ksfm.kill_and_reap();
    // The server notices the end of the conversation; the file never
    // appears under its name.
    EXPECT_TRUE(kstest::wait_until(
        [&] { return kstest::read_file(dir / "ksfmserv.out").find("conversation ended") != std::string::npos; },
        LIMIT_MS))
        << kstest::read_file(dir / "ksfmserv.out");
    EXPECT_FALSE(fs::exists(dir / "srv/BIG.DAT"));
    EXPECT_FALSE(fs::exists(dir / "srv/big.dat"));

    start_ksfm();
    EXPECT_EQ(fire("copy", "C:\\SMALL.TXT", "\\\\NODE2\\D:\\SMALL.TXT"), 0) << text("ksfm_msg");
    EXPECT_EQ(kstest::read_file(dir / "srv/SMALL.TXT"), "small");
    EXPECT_EQ(server.wait_exit(0), -1);  // still serving
}

}  // namespace

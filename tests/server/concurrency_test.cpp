// Several callers of the real ksfmserv: BUSY beyond --max and the ready
// signal once a place frees, a caller that vanishes in the middle of a
// file (no partial file under the final name, the next caller served),
// conversations side by side, and a clean stop on SIGTERM.
#include "tests/server/server_env.h"

#include "KSFMLib/ksfmlib.h"
#include "KSFMLib/pkt_format.h"
#include "platform/base/base.h"
#include "remote/remote.h"
#include "task/task.h"

#include <chrono>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;
using namespace srvtest;

namespace {

using Concurrency = ServerTest;

TEST_F(Concurrency, BusyBeyondMaxThenReadyWhenThePlaceFrees) {
    make(c("a.txt"), "abc");
    server_options opt;
    opt.args = {"--node", "NODE2", "--allow", "NODE1", "--max", "1"};
    ASSERT_TRUE(start(opt)) << log();

    raw_client first(env->serv_port());
    ASSERT_TRUE(first.login());
    ASSERT_EQ(first.next_type(), PKT_ACK);
    // The first caller hangs up a little after the second one came.
    int hangup_answer = -1;
    std::thread holder([&] {
        kstest::wait_until([&] { return log().find("#2: busy") != std::string::npos; }, LIMIT_MS);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (first.send("H")) hangup_answer = first.next_type();
        first.drop();
    });
    outcome o = command('R', "C:\\A.TXT", true);
    holder.join();
    EXPECT_EQ(hangup_answer, PKT_ACK);
    EXPECT_EQ(o.reply, 0) << log();
    EXPECT_EQ(joined(o.packets), "abc");
    EXPECT_EQ(env->message(), pt::report_text("BUSYMSG", ""));
}

TEST_F(Concurrency, VanishingCallerLeavesNoPartialFile) {
    make(c("a.txt"), "abc");
    fs::create_directories(dir / "d/in");
    make(dir / "d/in/KEEP.BIN", "old contents");
    ASSERT_TRUE(start()) << log();
    for (const char* name : {"NEW.BIN", "KEEP.BIN"}) {
        raw_client gone(env->serv_port());
        ASSERT_TRUE(gone.login());
        ASSERT_EQ(gone.next_type(), PKT_ACK);
        ASSERT_TRUE(gone.send(std::string("SD:\\IN\\") + name));
        ASSERT_EQ(gone.next_type(), PKT_ACK);
        ASSERT_EQ(gone.next_type(), PKT_DATA);
        ASSERT_EQ(gone.last_data(), "Y");
        ASSERT_TRUE(gone.answer(PKT_ACK));
        ASSERT_TRUE(gone.send(std::string(504, 'x')));
        ASSERT_EQ(gone.next_type(), PKT_ACK);
        gone.drop();
        EXPECT_TRUE(kstest::wait_until(
            [&] { return log().find("conversation ended") != std::string::npos && fs::directory_entry(dir / "d/in").exists() &&
                         std::distance(fs::directory_iterator(dir / "d/in"), fs::directory_iterator{}) == 1; },
            LIMIT_MS))
            << name;
    }
    EXPECT_FALSE(fs::exists(dir / "d/in/NEW.BIN"));
    EXPECT_EQ(kstest::read_file(dir / "d/in/KEEP.BIN"), "old contents");
    outcome o = command('R', "C:\\A.TXT", true);
    EXPECT_EQ(o.reply, 0);
    EXPECT_EQ(joined(o.packets), "abc");
}

// The server acknowledges a packet before it stores the data, so a write
// that fails is answered with NAK on a later packet: at the end of the
// file for a small one, in the middle of a large one.
TEST_F(Concurrency, FailedWriteIsAnsweredWithNakAndLeavesNothing) {
    struct {
        size_t size;
        const char* fault;
    } cases[] = {
        {1000, "KS_FAULT=write:1:28"},     // the disk is full at the first write
        {400000, "KS_FAULT=write:2:28"},   // full after the first pieces were stored
    };
    fs::create_directories(dir / "d/in");
    const std::vector<std::string> base_env = server_env;
    for (const auto& t : cases) {
        SCOPED_TRACE(t.fault);
        make(dir / "local/out.bin", std::string(t.size, 'o'));
        server_env = base_env;
        server_env.push_back(t.fault);
        kstest::write_file(dir / "ksfmserv.out", "");
        ASSERT_TRUE(start()) << log();
        char src[CMD_TEXT], dst[CMD_TEXT] = "D:\\IN\\OUT.BIN";
        ks_copy(src, dir.path() + "/local/out.bin");
        EXPECT_EQ(r_send(src, dst, "NODE2"), REMOTE_NETFAIL);
        EXPECT_EQ(env->message(), pt::report_text("NETWRITE", "D:\\IN\\OUT.BIN"));
        EXPECT_TRUE(kstest::wait_until([&] { return fs::is_empty(dir / "d/in"); }, LIMIT_MS));
        EXPECT_NE(log().find("S \"D:\\IN\\OUT.BIN\" accepted status=15"), std::string::npos) << log();
        EXPECT_EQ(stop(), 0) << log();
    }
}

TEST_F(Concurrency, ConversationsSideBySide) {
    make(c("a.txt"), "abc");
    ASSERT_TRUE(start()) << log();
    // Two callers hold conversations while the client runs its own.
    raw_client one(env->serv_port()), two(env->serv_port());
    ASSERT_TRUE(one.login());
    ASSERT_TRUE(two.login());
    EXPECT_EQ(one.next_type(), PKT_ACK);
    EXPECT_EQ(two.next_type(), PKT_ACK);
    outcome o = command('R', "C:\\A.TXT", true);
    EXPECT_EQ(joined(o.packets), "abc");
    EXPECT_EQ(env->message(), pt::report_text("LOGIN", "NODE2"));
    ASSERT_TRUE(one.send("RC:\\A.TXT"));
    EXPECT_EQ(one.next_type(), PKT_ACK);
    EXPECT_EQ(one.next_type(), PKT_DATA);
    EXPECT_EQ(one.last_data(), "Y");
}

TEST_F(Concurrency, SigtermEndsItCleanlyWithConversationsOpen) {
    ASSERT_TRUE(start()) << log();
    raw_client idle(env->serv_port());
    ASSERT_TRUE(idle.login());
    EXPECT_EQ(idle.next_type(), PKT_ACK);
    EXPECT_EQ(stop(), 0) << log();
    EXPECT_NE(log().find("stopped"), std::string::npos);
    EXPECT_EQ(idle.next_type(1000), -1);   // its connections are closed
}

}  // namespace

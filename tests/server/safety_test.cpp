// What the real ksfmserv refuses: paths that leave the exported drives
// ("..", absolute host paths, drives not exported, network forms,
// symbolic links leading out), callers not named by --allow, and a start
// without --allow; and that it goes on serving after each refusal.
#include "tests/server/server_env.h"

#include "KSFMLib/ksfmlib.h"
#include "KSFMLib/pkt_format.h"

#include <filesystem>

namespace fs = std::filesystem;
using namespace srvtest;

namespace {

using Safety = ServerTest;

TEST_F(Safety, PathsLeavingTheExportedDrivesAreRefused) {
    make(dir / "outside/secret.txt", "secret");
    make(c("data/ok.txt"), "ok");
    fs::create_directory_symlink(dir / "outside", c("link"));
    fs::create_symlink(dir / "outside/secret.txt", c("data/leak.txt"));
    ASSERT_TRUE(start()) << log();

    const std::string outside_host = dir / "outside/secret.txt";
    const std::vector<std::string> refused = {
        "C:\\..\\outside\\secret.txt",          // above the drive's root
        "C:\\DATA\\..\\..\\outside\\secret.txt",
        outside_host,                           // a host path
        "\\..\\outside\\secret.txt",            // no drive
        "data\\ok.txt",
        "E:\\secret.txt",                       // a drive not exported
        "\\\\NODE9\\C:\\DATA\\OK.TXT",          // another node
        "C:\\LINK\\secret.txt",                 // a directory link leading out
        "C:\\DATA\\LEAK.TXT",                   // a file link leading out
    };
    for (const std::string& path : refused) {
        EXPECT_EQ(command('R', path).reply, REMOTE_REFUSED) << path;
        EXPECT_EQ(command('A', path).reply, REMOTE_REFUSED) << path;
    }
    // Nothing written, deleted or renamed out there either.
    ASSERT_EQ(rlogin("NODE2"), 0);
    EXPECT_EQ(sendcmd(CL_WRITE, "C:\\LINK\\new.txt"), REMOTE_REFUSED);
    client_logout(0);
    EXPECT_EQ(command('D', "C:\\LINK\\secret.txt").reply, REMOTE_REFUSED);
    EXPECT_EQ(command('D', "C:\\LINK\\*.*").reply, REMOTE_REFUSED);
    EXPECT_EQ(command('M', "C:\\DATA\\OK.TXT C:\\LINK\\ok.txt").reply, REMOTE_REFUSED);
    EXPECT_EQ(command('L', "C:\\LINK\\*.*").reply, REMOTE_REFUSED);
    EXPECT_EQ(kstest::read_file(dir / "outside/secret.txt"), "secret");
    EXPECT_FALSE(fs::exists(dir / "outside/new.txt"));
    EXPECT_FALSE(fs::exists(dir / "outside/ok.txt"));
    EXPECT_TRUE(fs::exists(c("data/ok.txt")));

    // ".." that stays inside, and a link that stays inside, are served.
    fs::create_directory_symlink(c("data"), c("alias"));
    outcome o = command('R', "C:\\DATA\\..\\DATA\\OK.TXT", true);
    EXPECT_EQ(o.reply, 0);
    EXPECT_EQ(joined(o.packets), "ok");
    EXPECT_EQ(joined(command('R', "C:\\ALIAS\\OK.TXT", true).packets), "ok");
}

TEST_F(Safety, CallersNotAllowedAreDroppedAtOnce) {
    server_options opt;
    opt.args = {"--node", "NODE2", "--allow", "NODE3,127.0.0.4"};
    ASSERT_TRUE(start(opt)) << log();
    raw_client caller(env->serv_port());
    EXPECT_TRUE(caller.connected_then_dropped());
    EXPECT_TRUE(kstest::wait_until([&] { return log().find("127.0.0.1: call refused, the peer is not allowed") !=
                                                std::string::npos; },
                                   LIMIT_MS))
        << log();
}

TEST_F(Safety, MalformedPacketsAreAnsweredWithNakAndTheNextCallerServed) {
    make(c("a.txt"), "a");
    ASSERT_TRUE(start()) << log();
    {
        raw_client bad(env->serv_port());
        ASSERT_TRUE(bad.login());
        ASSERT_EQ(bad.next_type(), PKT_ACK);   // ready
        ASSERT_TRUE(bad.send(std::string("R") + "C:\\A.TXT", true));
        EXPECT_EQ(bad.next_type(), PKT_NAK);
    }
    {
        // A count beyond the data area, sums made to fit.
        raw_client big(env->serv_port(), 512);
        ASSERT_TRUE(big.login());
        ASSERT_EQ(big.next_type(), PKT_ACK);
        ASSERT_TRUE(big.send(std::string(504, 'R'), false, 505));
        EXPECT_EQ(big.next_type(), PKT_NAK);
    }
    {
        // A NUL inside the argument: refused, not taken as a shorter path.
        raw_client nul(env->serv_port());
        ASSERT_TRUE(nul.login());
        ASSERT_EQ(nul.next_type(), PKT_ACK);
        ASSERT_TRUE(nul.send(std::string("RC:\\A.TXT\0x", 11)));
        EXPECT_EQ(nul.next_type(), PKT_ACK);
        EXPECT_EQ(nul.next_type(), PKT_DATA);
        EXPECT_NE(nul.last_data(), "Y");
    }
    outcome o = command('R', "C:\\A.TXT", true);
    EXPECT_EQ(o.reply, 0);
    EXPECT_EQ(joined(o.packets), "a");
}

TEST_F(Safety, OptionsAndTheRefusalToStartWithoutAllow) {
    std::string out = dir / "run.out";
    EXPECT_EQ(run({kstest::program("ksfmserv"), "--help"}, {}, out), 0);
    EXPECT_NE(kstest::read_file(out).find("--allow NODE"), std::string::npos);
    struct row { std::vector<std::string> args; std::string says; };
    const std::vector<row> rows = {
        {{"--node", "NODE2"}, "no --allow given: refusing to start"},
        {{"--node", "NODE2", "--allow", "NOWHERE"}, "--allow names an unknown node: NOWHERE"},
        {{"--node", "NODE2", "--allow", "NODE1", "--max", "0"}, "--max must be 1..64"},
        {{"--node", "NODE2", "--allow", "NODE1", "--bufsize", "15"}, "--bufsize must be 16..65543"},
        {{"--node", "NONODE", "--allow", "NODE1"}, "the node's name has no address"},
        {{"--allow=NODE1", "--port", "1"}, "unknown option"},
    };
    for (const row& r : rows) {
        std::string o = dir / "refused.out";
        fs::remove(o);
        std::vector<std::string> argv = {kstest::program("ksfmserv")};
        argv.insert(argv.end(), r.args.begin(), r.args.end());
        EXPECT_EQ(run(argv, {}, o), 2) << r.says;
        EXPECT_NE(kstest::read_file(o).find(r.says), std::string::npos) << kstest::read_file(o);
    }
}

TEST_F(Safety, SecondServerOnTheSamePortSaysWhy) {
    ASSERT_TRUE(start());
    std::string o = dir / "second.out";
    std::vector<std::string> argv = {kstest::program("ksfmserv")};
    server_options opt;
    argv.insert(argv.end(), opt.args.begin(), opt.args.end());
    EXPECT_NE(run(argv, server_env, o), 0);
    EXPECT_NE(kstest::read_file(o).find("address in use"), std::string::npos) << kstest::read_file(o);
    EXPECT_EQ(stop(), 0);   // the first one is undisturbed
}

}  // namespace

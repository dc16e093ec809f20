// Every command letter of the real ksfmserv answered to the real client
// functions: files on the packet boundaries both ways, name lists, delete,
// rename with blanks, disk text, listing and type with their status
// packets, a refused command; the ready signal after each accepted one.
#include "tests/server/server_env.h"

#include "KSFMLib/ksfmlib.h"
#include "KSFMLib/pkt_format.h"
#include "platform/base/base.h"
#include "remote/remote.h"
#include "task/task.h"

#include <algorithm>

#include <filesystem>

namespace fs = std::filesystem;
using namespace srvtest;

namespace {

// Bytes that differ from packet to packet, so a lost or repeated packet shows.
std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 504) % 26);
    return s;
}

using kstest::names_in;

using Commands = ServerTest;

// The last word of a conversation that ended in order: the login's report,
// no "NOMSG" from a ready signal that never came.
#define EXPECT_READY_CAME() EXPECT_EQ(env->message(), pt::report_text("LOGIN", "NODE2"))

TEST_F(Commands, ReadSendsFilesOnThePacketBoundaries) {
    ASSERT_TRUE(start()) << log();
    struct row { size_t size; size_t packets; };
    for (row r : {row{0, 0}, row{504, 1}, row{505, 2}, row{1200, 3}}) {
        std::string data = pattern(r.size);
        make(c("data/f" + std::to_string(r.size) + ".bin"), data);
        outcome o = command('R', "C:\\DATA\\F" + std::to_string(r.size) + ".BIN", true);
        ASSERT_EQ(o.reply, 0) << r.size << log();
        EXPECT_EQ(o.end, 0);
        EXPECT_EQ(o.packets.size(), r.packets) << r.size;
        EXPECT_EQ(joined(o.packets), data) << r.size;
        EXPECT_READY_CAME();
    }
    EXPECT_EQ(command('R', "C:\\DATA\\NONE.BIN").reply, REMOTE_REFUSED);
    EXPECT_NE(log().find("R \"C:\\DATA\\F505.BIN\" accepted status=0 bytes=505"), std::string::npos) << log();
}

TEST_F(Commands, WriteReceivesFilesUnderTheirNameOnlyWhenWhole) {
    ASSERT_TRUE(start()) << log();
    fs::create_directories(dir / "d/in");
    make(dir / "d/in/OLD.BIN", "to be replaced");
    for (size_t size : {size_t{0}, size_t{504}, size_t{505}}) {
        std::string data = pattern(size);
        std::string name = size == 505 ? "OLD.BIN" : "F" + std::to_string(size) + ".BIN";
        ASSERT_EQ(rlogin("NODE2"), 0);
        ASSERT_EQ(sendcmd(CL_WRITE, "D:\\IN\\" + name), 0) << log();
        EXPECT_EQ(send_data(data), 0) << size;
        client_logout(1);
        EXPECT_READY_CAME();
        EXPECT_EQ(kstest::read_file(dir / ("d/in/" + name)), data) << size;
    }
    // Nothing else there: no temporary file left behind.
    EXPECT_EQ(names_in(dir / "d/in"), (std::vector<std::string>{"F0.BIN", "F504.BIN", "OLD.BIN"}));
    // A directory in the way, and a directory that is not there.
    EXPECT_EQ(command('S', "D:\\IN").reply, REMOTE_REFUSED);
    EXPECT_EQ(command('S', "D:\\NODIR\\X.BIN").reply, REMOTE_REFUSED);
}

TEST_F(Commands, RemoteCopiesBothWaysWithTheClientOperations) {
    ASSERT_TRUE(start()) << log();
    make(c("logs/a.log"), "A");
    make(c("logs/b.log"), pattern(700));
    make(dir / "local/out.txt", pattern(1008));
    fs::create_directories(dir / "got");
    fs::create_directories(dir / "d/in");

    char src[CMD_TEXT] = "C:\\LOGS\\*.LOG", dst[CMD_TEXT];
    ks_copy(dst, dir.path() + "/got");
    EXPECT_EQ(r_recv(src, dst, "NODE2"), 0) << env->message();
    EXPECT_EQ(names_in(dir / "got"), (std::vector<std::string>{"a.log", "b.log"}));
    EXPECT_EQ(kstest::read_file(dir / "got/b.log"), pattern(700));

    char lsrc[CMD_TEXT], rdst[CMD_TEXT] = "D:\\IN\\OUT.TXT";
    ks_copy(lsrc, dir.path() + "/local/out.txt");
    EXPECT_EQ(r_send(lsrc, rdst, "NODE2"), 0) << env->message();
    EXPECT_EQ(kstest::read_file(dir / "d/in/OUT.TXT"), pattern(1008));
}

// The server reads files ahead and gathers what it writes in pieces of
// many packets (one packet when packets are large): sizes around those
// pieces, at the smallest usual packet and the largest one.
class LargeFiles : public ServerTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        env.reset();
        pt::env_options eo;
        eo.bufsize = GetParam();
        env = std::make_unique<pt::ProtoEnv>(eo);
        ASSERT_TRUE(env->ok());
    }
};

TEST_P(LargeFiles, ArriveWholeBothWays) {
    const int bufsize = GetParam();
    server_options so;
    so.bufsize = bufsize;
    ASSERT_TRUE(start(so)) << log();
    fs::create_directories(dir / "got");
    fs::create_directories(dir / "d/in");
    size_t room = static_cast<size_t>(bufsize - 8);
    size_t chunk = 65536 / room > 1 ? 65536 / room * room : room;   // 65520 at 512
    for (size_t size : {room, chunk + 1, 3 * chunk + room / 2}) {
        SCOPED_TRACE(size);
        std::string data = pattern(size);
        make(c("big.bin"), data);
        char src[CMD_TEXT] = "C:\\BIG.BIN", dst[CMD_TEXT];
        ks_copy(dst, dir.path() + "/got/big.bin");
        ASSERT_EQ(r_recv(src, dst, "NODE2"), 0) << env->message();
        EXPECT_TRUE(kstest::read_file(dir / "got/big.bin") == data);
        char rdst[CMD_TEXT] = "D:\\IN\\BIG.BIN";
        ASSERT_EQ(r_send(dst, rdst, "NODE2"), 0) << env->message();
        EXPECT_TRUE(kstest::read_file(dir / "d/in/BIG.BIN") == data);
    }
}

INSTANTIATE_TEST_SUITE_P(Server, LargeFiles, ::testing::Values(512, 65543));

TEST_F(Commands, NamesOfPlainFilesOnly) {
    ASSERT_TRUE(start()) << log();
    make(c("logs/b.log"), "B");
    make(c("logs/a.log"), "A");
    make(c("logs/.hidden.log"), "H");
    fs::create_directories(dir / "c/logs/dir.log");
    outcome o = command('W', "C:\\LOGS\\*.LOG", true);
    EXPECT_EQ(o.reply, 0);
    EXPECT_EQ(o.packets, (std::vector<std::string>{"a.log", "b.log"}));
    EXPECT_READY_CAME();
    // Nothing matches: an empty list; no such directory: refused.
    o = command('W', "C:\\LOGS\\*.NONE", true);
    EXPECT_EQ(o.reply, 0);
    EXPECT_TRUE(o.packets.empty());
    EXPECT_EQ(o.end, 0);
    EXPECT_EQ(command('W', "C:\\NODIR\\*.*").reply, REMOTE_REFUSED);
}

TEST_F(Commands, DeleteRenameAndDiskAnswerWithTheirOutcome) {
    ASSERT_TRUE(start()) << log();
    make(c("data/gone.txt"), "x");
    make(c("data/my old name.txt"), "old");
    make(c("data/taken.txt"), "taken");
    make(c("tmp/1.txt"), "1");
    make(c("tmp/2.txt"), "2");

    EXPECT_EQ(r_del("C:\\DATA\\GONE.TXT", "NODE2"), 0);
    EXPECT_FALSE(fs::exists(c("data/gone.txt")));
    EXPECT_EQ(r_del("C:\\DATA\\GONE.TXT", "NODE2"), REMOTE_REFUSED);
    EXPECT_EQ(r_del("C:\\TMP\\*.TXT", "NODE2"), 0);
    EXPECT_TRUE(fs::is_empty(c("tmp")));

    // Names with blanks: split where the left part names an existing file.
    EXPECT_EQ(r_ren("C:\\DATA\\MY OLD NAME.TXT", "C:\\DATA\\NEW NAME.TXT", "NODE2"), 0) << log();
    EXPECT_EQ(kstest::read_file(c("data/NEW NAME.TXT")), "old");
    EXPECT_EQ(r_ren("C:\\DATA\\NEW NAME.TXT", "C:\\DATA\\TAKEN.TXT", "NODE2"), REMOTE_REFUSED);
    EXPECT_EQ(kstest::read_file(c("data/taken.txt")), "taken");

    outcome o = command('I', "C", true);
    ASSERT_EQ(o.reply, 0);
    ASSERT_EQ(o.packets.size(), 1u);
    EXPECT_NE(o.packets[0].find(" bytes free ("), std::string::npos) << o.packets[0];
    EXPECT_EQ(o.packets[0].substr(o.packets[0].size() - 2), "\r\n");
    EXPECT_READY_CAME();
    EXPECT_EQ(command('I', "E").reply, REMOTE_REFUSED);   // a drive not exported
}

TEST_F(Commands, ListingAndTypeEndWithTheirStatus) {
    ASSERT_TRUE(start()) << log();
    make(c("list/a.txt"), "12345");
    make(c("list/b.dat"), pattern(1200));
    make(c("text/full.txt"), pattern(504));

    outcome o = command('L', "C:\\LIST\\*.*", true, true);
    ASSERT_EQ(o.reply, 0);
    ASSERT_EQ(o.packets.size(), 4u);   // ".", "..", a, b
    std::string line(o.packets[2].c_str());
    EXPECT_EQ(line.substr(0, 58), "a txt" + std::string(44, ' ') + "        5") << line;
    EXPECT_EQ(o.status, 0);
    EXPECT_READY_CAME();

    o = command('L', "C:\\LIST\\*.NONE", true, true);
    EXPECT_EQ(o.reply, 0);
    EXPECT_TRUE(o.packets.empty());
    EXPECT_EQ(o.status, 2);

    o = command('A', "C:\\TEXT\\FULL.TXT", true, true);
    EXPECT_EQ(o.packets, (std::vector<std::string>{pattern(504)}));
    EXPECT_EQ(o.status, 0);
    o = command('A', "C:\\TEXT\\NONE.TXT", true, true);
    EXPECT_EQ(o.reply, 0);
    EXPECT_TRUE(o.packets.empty());
    EXPECT_EQ(o.status, 12);
    EXPECT_READY_CAME();
}

TEST_F(Commands, FileThatCannotBeReadToItsEndIsNoSuccess) {
    make(c("big.bin"), pattern(1200));
    // No catalogue to load: the reads of the file are the server's first.
    server_env.push_back("KSROOT");
    server_env.push_back("KS_FAULT=read:2:5:1");
    ASSERT_TRUE(start()) << log();
    // A copy has no status packet: the conversation breaks off instead.
    char src[CMD_TEXT] = "C:\\BIG.BIN", dst[CMD_TEXT];
    ks_copy(dst, dir.path() + "/big.bin");
    EXPECT_EQ(r_recv(src, dst, "NODE2"), REMOTE_NETFAIL);
    EXPECT_EQ(env->message(), pt::report_text("NETREAD", "C:\\BIG.BIN"));
    // A display ends with its status.
    outcome o = command('A', "C:\\BIG.BIN", true, true);
    EXPECT_EQ(o.reply, 0);
    EXPECT_TRUE(o.packets.empty());
    EXPECT_EQ(o.status, 13);
    // The whole file came in the first read (the server reads ahead in
    // large pieces); the read that should have found its end failed.
    EXPECT_NE(log().find("R \"C:\\BIG.BIN\" accepted status=13 bytes=1200"), std::string::npos) << log();
}

TEST_F(Commands, UnknownLetterRefusedAndTheNextCommandServed) {
    ASSERT_TRUE(start()) << log();
    make(c("a.txt"), "a");
    EXPECT_EQ(command('Q', "C:\\A.TXT").reply, REMOTE_REFUSED);
    // A second command in the same login after an accepted one.
    ASSERT_EQ(rlogin("NODE2"), 0);
    ASSERT_EQ(sendcmd('R', "C:\\A.TXT"), 0);
    EXPECT_EQ(recvpkt(), 1);
    EXPECT_EQ(recvpkt(), 0);
    ASSERT_EQ(sendcmd('A', "C:\\A.TXT"), 0);
    EXPECT_EQ(recvpkt(), 1);
    EXPECT_EQ(recvpkt(), 0);
    EXPECT_EQ(recv_status(), 0);
    client_logout(1);
    EXPECT_READY_CAME();
    EXPECT_NE(log().find("Q \"C:\\A.TXT\" refused status=5"), std::string::npos) << log();
}

}  // namespace

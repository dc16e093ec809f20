// Printing through the real ksfmserv: files of the node sent to be
// printed on the client's node (X), files of the client printed by the
// node's own ksspool (Y), a file of the node printed there (Z); refused
// without a tag database with the spooler's tags.
#include "tests/server/server_env.h"

#include "KSFMLib/ksfmlib.h"
#include "KSFMLib/pkt_format.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;
using namespace srvtest;

namespace {

using Print = ServerTest;

using kstest::names_in;

// One file of a list as the client sends it: header, data, end of data.
int send_listed(const std::string& header, const std::string& data) {
    std::memset(Send_buf + PKT_HDR_LEN, 0, static_cast<size_t>(BUFSIZE - PKT_HDR_LEN));
    std::memcpy(Send_buf + PKT_HDR_LEN, header.data(), header.size());
    if (sendpkt(static_cast<int>(header.size())) != 0) return -1;
    return send_data(data);
}

int end_of_list() {
    std::memset(Send_buf + PKT_HDR_LEN, 0, static_cast<size_t>(BUFSIZE - PKT_HDR_LEN));
    return sendpkt(0);
}

TEST_F(Print, AllThreeWaysThroughTheNodesSpooler) {
    make(c("prn/a.txt"), "page A");
    make(c("prn/b.txt"), std::string(504, 'B'));
    server_options opt;
    opt.printing = true;
    ASSERT_TRUE(start(opt)) << log() << kstest::read_file(dir / "ksspool.out");

    // X: the list of the matching files, each a header, data, end of data;
    // then the end of the list and the status.
    ASSERT_EQ(rlogin("NODE2"), 0);
    ASSERT_EQ(sendcmd(CL_FETCH_PRINT, "C:\\PRN\\*.TXT"), 0);
    std::vector<int> counts;
    int n;
    while ((n = recvpkt()) >= 0 && counts.size() < 10) {
        counts.push_back(n);
        if (counts.size() >= 2 && counts[counts.size() - 2] == 0 && n == 0) break;
    }
    EXPECT_EQ(counts, (std::vector<int>{5, 6, 0, 5, 504, 0, 0}));
    EXPECT_EQ(recv_status(), 0);
    client_logout(1);
    EXPECT_EQ(env->message(), pt::report_text("LOGIN", "NODE2"));

    // Y: two files of the client, each into the spooler under designation 2.
    ASSERT_EQ(rlogin("NODE2"), 0);
    ASSERT_EQ(sendcmd(CL_PRINT_THERE, "2"), 0) << log();
    EXPECT_EQ(send_listed("/here/c.txt", "page C"), 0);
    EXPECT_EQ(send_listed("/here/d.txt", std::string(505, 'D')), 0);
    EXPECT_EQ(end_of_list(), 0);
    EXPECT_EQ(recv_status(), 0) << log();
    client_logout(1);
    std::vector<std::string> two = names_in(dir / "printed/2");
    ASSERT_EQ(two.size(), 2u) << kstest::read_file(dir / "ksspool.out");
    EXPECT_EQ(kstest::read_file(dir / "printed/2/" + two[0]), "page C");
    EXPECT_EQ(kstest::read_file(dir / "printed/2/" + two[1]), std::string(505, 'D'));
    // The temporary files went through the node's spool directory and are gone.
    EXPECT_TRUE(fs::is_directory(dir / "app2/NODE2/shared/srv/spool"));
    EXPECT_TRUE(names_in(dir / "app2/NODE2/shared/srv/spool").empty());

    // Z: a file of the node on its own printer 3.
    ASSERT_EQ(rlogin("NODE2"), 0);
    ASSERT_EQ(sendcmd(CL_PRINT_OWN, "3 C:\\PRN\\A.TXT"), 0);
    EXPECT_EQ(recv_status(), 0);
    client_logout(1);
    std::vector<std::string> three = names_in(dir / "printed/3");
    ASSERT_EQ(three.size(), 1u);
    EXPECT_EQ(kstest::read_file(dir / "printed/3/" + three[0]), "page A");

    // Nothing to print: a status that says so.
    ASSERT_EQ(rlogin("NODE2"), 0);
    ASSERT_EQ(sendcmd(CL_PRINT_OWN, "3 C:\\PRN\\NONE.TXT"), 0);
    EXPECT_EQ(recv_status(), 12);
    client_logout(1);
    ASSERT_EQ(rlogin("NODE2"), 0);
    ASSERT_EQ(sendcmd(CL_PRINT_THERE, "2"), 0);
    EXPECT_EQ(end_of_list(), 0);
    EXPECT_EQ(recv_status(), 12);
    client_logout(1);
    // A designation the spooler cannot take, a path outside: refused.
    EXPECT_EQ(command('Y', "../2").reply, REMOTE_REFUSED);
    EXPECT_EQ(command('Z', "3 C:\\..\\x.txt").reply, REMOTE_REFUSED);
}

TEST_F(Print, RefusedWithoutTheSpooler) {
    make(c("prn/a.txt"), "page A");
    ASSERT_TRUE(start()) << log();
    EXPECT_NE(log().find("print commands are refused"), std::string::npos);
    for (const auto& [letter, arg] : std::vector<std::pair<char, std::string>>{
             {'X', "C:\\PRN\\*.TXT"}, {'Y', "2"}, {'Z', "3 C:\\PRN\\A.TXT"}})
        EXPECT_EQ(command(letter, arg).reply, REMOTE_REFUSED) << letter;
}

}  // namespace

// Network start-up and shutdown against real net/local, hosts and services
// files: the mailbox and the service name, the packet buffers, NETNAME
// when the service is not listed, and term_net closing everything.
#include "KSFMLib/ksfmlib.h"
#include "KSFMLib/pkt_format.h"
#include "NSIWin/nsi.h"
#include "support/support.h"
#include "tests/protocol/proto_env.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace peer;

namespace {

// Tries to bind the port. The bind fails while something, here the mailbox, listens on it.
bool port_free(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

}  // namespace

TEST(InitNet, NetworkUpWithTheServiceRegisteredAndPacketsOfBufsize) {
    pt::env_options opt;
    opt.bufsize = 1024;
    pt::ProtoEnv env(opt);
    ASSERT_TRUE(env.ok());
    EXPECT_TRUE(Net_up);
    EXPECT_STREQ(Thisname, "NODE1");
    ASSERT_GE(Mbox_id, 0);
    const nsi_mbox* mb = nsi_mailbox(Mbox_id);
    ASSERT_NE(mb, nullptr);
    EXPECT_STREQ(mb->name, "NODE1");
    EXPECT_EQ(ntohs(static_cast<uint16_t>(mb->Nsi_port)), env.ksfm_port());
    ASSERT_NE(Send_buf, nullptr);
    ASSERT_NE(Recv_buf, nullptr);
    // Local_buf is the same buffer as Send_buf when the network is up.
    EXPECT_EQ(Local_buf, Send_buf);
    // 1016 is what the header leaves of a 1024-byte packet.
    EXPECT_EQ(Max_data, 1016);

    // A whole conversation in packets of 1024 bytes.
    test_peer p(1024, env.serv_port());
    auto s = pt::login_steps();
    std::vector<step> rest = {{ANSWER, PKT_ACK}, {RECV}, {ANSWER, PKT_ACK}, {DATA, 1, "Y"}, {RECV},
                              {DATA, 1016, std::string(1016, 'x')}, {RECV}, {RECV}, {ANSWER, PKT_ACK}, {WAIT_EOF}};
    s.insert(s.end(), rest.begin(), rest.end());
    p.run(s);
    ASSERT_EQ(rlogin("NODE2"), 0);
    EXPECT_EQ(sendcmd(CL_READ, "C:\\big.dat"), 0);
    EXPECT_EQ(recvpkt(), 1016);
    client_logout(0);
    ASSERT_TRUE(p.finish()) << p.error();
    // Packets always go out at the full bufsize, whatever their count, including ACKs and the
    // command.
    for (const auto& g : p.received()) EXPECT_EQ(g.bytes.size(), 1024u);
}

TEST(InitNet, MissingServiceLeavesTheNetworkDown) {
    pt::env_options opt;
    opt.ksfm_service = false;
    pt::ProtoEnv env(opt);
    ASSERT_TRUE(env.ok());
    // Without a listed service, initialisation stops after reporting NETNAME, and neither packet
    // buffer is allocated.
    EXPECT_FALSE(Net_up);
    EXPECT_EQ(env.message(), msg_text("NETNAME"));
    EXPECT_EQ(Send_buf, nullptr);
    EXPECT_EQ(Recv_buf, nullptr);
    EXPECT_NE(Local_buf, nullptr);  // local copies still have their buffer
}

TEST(TermNet, ClosesSessionsServiceAndMailbox) {
    pt::ProtoEnv env;
    ASSERT_TRUE(env.ok());
    test_peer p(env.bufsize(), env.serv_port());
    auto s = pt::login_steps();
    s.push_back({WAIT_EOF});
    p.run(s);
    ASSERT_EQ(rlogin("NODE2"), 0);
    // The ids are saved first because term_net resets Mbox_id to -1, and the checks below need the
    // old values.
    int mbid = Mbox_id, wsid = Proto.write_sid, rsid = Proto.read_sid;
    EXPECT_FALSE(port_free(env.ksfm_port()));  // the mailbox listens on it

    term_net("FMC");
    ASSERT_TRUE(p.finish()) << p.error();  // the server saw the call close
    EXPECT_FALSE(Net_up);
    EXPECT_TRUE(pt::session_closed(wsid));
    EXPECT_TRUE(pt::session_closed(rsid));
    EXPECT_EQ(nsi_mailbox(mbid), nullptr);
    // Closing the mailbox releases its listening port.
    EXPECT_TRUE(port_free(env.ksfm_port()));
    EXPECT_EQ(Send_buf, nullptr);
    EXPECT_EQ(Recv_buf, nullptr);
    EXPECT_EQ(Mbox_id, -1);
}

// Start-up, limits, mailboxes, service names and session ids.
#include "tests/nsi/nsi_fixture.h"

#include "platform/base/base.h"
#include "support/support.h"
#include "task/task.h"

#include <cerrno>
#include <cstdlib>

using namespace nsitest;

namespace {

using NsiInit = NsiTest;

// Each row holds netinit's buffer count, buffer size and session count, then the limits the layer
// must hold afterwards: 0 and 7 buffers give 8, size 0 gives 512 while 100 and -1 give 128, and 0
// or -3 sessions give 32 while 1, 5 and 40 are kept.
TEST_F(NsiInit, LimitsFollowTheArguments) {
    struct row { int bufs, bsiz, nsess; int nbuf, bufsz, sessions; };
    const row rows[] = {
        {0, 0, 0, 8, 512, 32},      {7, 100, -3, 8, 128, 32}, {9, 1024, 5, 9, 1024, 5},
        {8, 128, 1, 8, 128, 1},     {100, -1, 40, 100, 128, 40},
    };
    for (const row& r : rows) {
        // The same process calls nsi_netinit once per row, so every call must rebuild the tables
        // rather than keep the previous row's limits.
        ASSERT_EQ(nsi_netinit(r.bufs, r.bsiz, r.nsess, 0), 0);
        EXPECT_EQ(Nsi.Nbuf, r.nbuf) << r.bufs;
        EXPECT_EQ(Nsi.Bufsz, r.bufsz) << r.bsiz;
        EXPECT_EQ(Nsi.Nsess, r.sessions) << r.nsess;
        // Every session id must equal its table index and start free, and every mailbox must start
        // free.
        for (int i = 0; i < Nsi.Nsess; ++i) {
            EXPECT_EQ(Nsi.sessions[i].sid, i);
            EXPECT_EQ(Nsi.sessions[i].os_state, OSS_FREE);
        }
        for (int m = 0; m < NMBOX; ++m) EXPECT_TRUE(Nsi.mboxes[m].free);
    }
}

TEST_F(NsiInit, SelectTimeFromEnvironment) {
    struct row { const char* value; int expect; };
    // An unset SELECT_TIME must give 15; any value that is set, 0 included, is taken as it stands.
    const row rows[] = {{nullptr, 15}, {"0", 0}, {"3", 3}, {"12", 12}};
    for (const row& r : rows) {
        if (r.value)
            setenv("SELECT_TIME", r.value, 1);
        else
            unsetenv("SELECT_TIME");
        ASSERT_EQ(nsi_netinit(0, 0, 0, 0), 0);
        EXPECT_EQ(Nsi.Select_time, r.expect) << (r.value ? r.value : "unset");
    }
}

// Mailbox 0 comes from the fixture; each further netinit must hand out the next slot, keep the
// first session table and the first call's limits, and fail once every slot is taken.
TEST_F(NsiInit, SecondNetinitOnlyAddsAMailboxAndTheSeventeenthFails) {
    int first = mailbox("NODE1", "KSFM");
    ASSERT_EQ(first, 0);
    nsi_sess* table = Nsi.sessions;
    int mbid = -1;
    // Every netinit call prints a banner, so the output is captured and dropped.
    testing::internal::CaptureStdout();
    for (int m = 1; m < NMBOX; ++m) {
        ASSERT_EQ(netinit(&mbid, "NODE1", 20, 2048, 99, 1), 0);
        EXPECT_EQ(mbid, m);
    }
    EXPECT_EQ(Nsi.sessions, table);  // not reallocated
    EXPECT_EQ(Nsi.Nsess, 32);        // the first call's limits stay
    // With no slot left, netinit returns -1 and sets the id to -1; the id is checked only after
    // capturing ends, so a failure message shows in the log.
    EXPECT_EQ(netinit(&mbid, "NODE1", 8, 512, 0, 0), -1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(mbid, -1);

    // A deleted mailbox is the next one handed out.
    EXPECT_EQ(netcrmb(7), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(netinit(&mbid, "NODE3", 8, 512, 0, 0), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(mbid, 7);
    EXPECT_STREQ(Nsi.mboxes[7].name, "NODE3");
}

// With no catalogue found, each banner line prints its key, so the exact key and argument pairs
// can be matched.
TEST_F(NsiInit, BannerShowsTheLimitsAndANameFromTheHost) {
    unsetenv("KSROOT");  // no catalogue: each line shows its key
    unsetenv("KSPATH");
    msg_reset();
    Net_levels['I' - 'A' + 1] = 3;
    int mbid = -1;
    testing::internal::CaptureStdout();
    // A null node makes the mailbox take the host's name, which the output must report from
    // gethostname.
    ASSERT_EQ(netinit(&mbid, nullptr, 10, 300, 7, 4), 0);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(mbid, 0);
    EXPECT_NE(out.find("gethostname returned <"), std::string::npos);
    // Without a winsock catalogue each line is the key and its argument.
    std::string host = Nsi.mboxes[0].name;
    EXPECT_FALSE(host.empty());
    // The numbers trace back to the call: 7 is the session count, 10 the buffers, 300 the size,
    // kept because it is above 128, and 4 the last argument.
    const std::string lines[] = {"WINSOCK_015\n", "WINSOCK_019 " + host + "\n", "WINSOCK_020 7\n",
                                    "WINSOCK_021 10\n", "WINSOCK_022 300\n", "WINSOCK_023 4\n", "WINSOCK_027\n"};
    for (const std::string& line : lines)
        EXPECT_NE(out.find(line), std::string::npos) << line;
}

TEST_F(NsiInit, BannerUsesTheWinsockCatalogue) {
    // Pointing KSROOT at the runtime tree loads the catalogue; msg_reset before and after keeps
    // loaded texts from leaking into other tests.
    setenv("KSROOT", (kstest::source_dir() + "/runtime").c_str(), 1);
    unsetenv("KSPATH");
    msg_reset();
    int mbid = -1;
    testing::internal::CaptureStdout();
    int rc = netinit(&mbid, "NODE1", 8, 1024, 0, 0);
    std::string out = testing::internal::GetCapturedStdout();
    msg_reset();
    unsetenv("KSROOT");
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(out.find("WINSOCK_0"), std::string::npos) << out;  // every key has its text
    EXPECT_NE(out.find("NODE1"), std::string::npos) << out;
    EXPECT_NE(out.find("1024"), std::string::npos) << out;
    EXPECT_NE(out.find("POSIX sockets, TCP over IPv4"), std::string::npos) << out;
    // A catalogue text ending in a newline must not get another one added.
    EXPECT_EQ(out.find("\n\n\n"), std::string::npos) << out;  // texts keep their own line ends
}

// The first socket call fails, so netinit must return -1, leave the layer unstarted and allocate
// no sessions; once the fault is cleared, the next mailbox must start the layer.
TEST_F(NsiInit, UnavailableSocketsLeaveTheLayerUnstarted) {
    sys_fault_arm("socket", 1, EAFNOSUPPORT);
    int mbid = 5;
    EXPECT_EQ(netinit(&mbid, "NODE1", 8, 512, 0, 0), -1);
    EXPECT_FALSE(Nsi.started);
    EXPECT_EQ(Nsi.sessions, nullptr);
    sys_fault_clear();
    EXPECT_EQ(mailbox("NODE1", "KSFM"), 0);
    EXPECT_TRUE(Nsi.started);
}

// Out-of-range ids are refused, and so is a mailbox with an open session; deleting needs the
// session closed and the name detached first, in that order.
TEST_F(NsiInit, NetcrmbRefusesWhileASessionIsOpen) {
    int mb = mailbox("NODE1", "KSFM");
    ASSERT_GE(mb, 0);
    EXPECT_EQ(netcrmb(-1), -1);
    EXPECT_EQ(netcrmb(NMBOX), -1);
    int sid = netopen(mb, "*", nullptr, "FM", SO_LSTN);
    ASSERT_GE(sid, 0);
    EXPECT_EQ(netcrmb(mb), -1);
    EXPECT_FALSE(Nsi.mboxes[mb].free);
    EXPECT_EQ(netclose(sid), 0);
    EXPECT_EQ(netname(mb, "NODE1", NN_DELETE, "KSFM", "", 0), 0);
    EXPECT_EQ(netcrmb(mb), 0);
    EXPECT_TRUE(Nsi.mboxes[mb].free);
}

// Ports are kept in network byte order, hence sys_htons; KSFM is on base and KSFMSERV on base + 1.
TEST_F(NsiInit, NetnameAttachDetachAndCodesThatDoNothing) {
    int mb = mailbox("NODE1", "KSFM");
    ASSERT_GE(mb, 0);
    EXPECT_EQ(Nsi.mboxes[mb].Nsi_port, sys_htons(static_cast<uint16_t>(base)));
    EXPECT_EQ(Nsi.mboxes[mb].bind_retry, 1);

    // Code 4 fails for an unknown service or a null node, and succeeds for a known pair.
    EXPECT_EQ(netname(mb, "NODE1", 4, "NOSUCHSERVICE", "", 1), -1);
    EXPECT_EQ(netname(mb, nullptr, 4, "KSFM", "", 1), -1);
    // Codes 3 and 8 keep the port but store the new retry count.
    for (int code : {3, 8}) {
        EXPECT_EQ(netname(mb, "NODE1", code, "KSFMSERV", "", 7), 0);
        EXPECT_EQ(Nsi.mboxes[mb].Nsi_port, sys_htons(static_cast<uint16_t>(base)));
        EXPECT_EQ(Nsi.mboxes[mb].bind_retry, 7);
    }
    // Codes 0, 1 and 2 move the mailbox to KSFMSERV's port, and code 4 with KSFM moves it back
    // each time.
    for (int code : {0, 1, 2}) {
        EXPECT_EQ(netname(mb, "NODE1", code, "KSFMSERV", "", 1), 0);
        EXPECT_EQ(Nsi.mboxes[mb].Nsi_port, sys_htons(static_cast<uint16_t>(base + 1)));
        EXPECT_EQ(netname(mb, "NODE1", 4, "KSFM", "", 1), 0);
    }

    // A listening session makes the listening socket; closing the session
    // leaves it; detach closes it, and a second detach changes nothing.
    int sid = netopen(mb, "*", nullptr, "FM", SO_LSTN);
    ASSERT_GE(sid, 0);
    ASSERT_GE(Nsi.mboxes[mb].Lstn_socket, 0);
    EXPECT_EQ(netclose(sid), 0);
    EXPECT_GE(Nsi.mboxes[mb].Lstn_socket, 0);
    EXPECT_EQ(netname(mb, "NODE1", NN_DELETE, "KSFM", "", 0), 0);
    EXPECT_EQ(Nsi.mboxes[mb].Lstn_socket, -1);
    EXPECT_EQ(Nsi.mboxes[mb].readflds.count, 0);
    EXPECT_EQ(netname(mb, "NODE1", 5, "KSFM", "", 0), 0);
    // The port is free again: a plain listener can take it.
    Fd again(peer_listen("0.0.0.0", base, 1, nullptr));
    EXPECT_GE(again.fd, 0);
}

// A calling session with SO_CALL binds a local socket on the mailbox port; detaching with code 6
// must close it, shown by rebinding base.
TEST_F(NsiInit, DetachClosesABoundSocketThatNeverListened) {
    int mb = mailbox("NODE1", "KSFM");
    int port = 0;
    Fd server(peer_listen("127.0.0.2", 0, 5, &port));
    ASSERT_GE(server.fd, 0);
    int sid = netopen(mb, "NODE2", std::to_string(port).c_str(), "FM", SO_CALL);
    ASSERT_GE(sid, 0);
    ASSERT_GE(Nsi.mboxes[mb].bind_socket, 0);
    EXPECT_EQ(netname(mb, "NODE1", 6, "KSFM", "", 0), 0);
    EXPECT_EQ(Nsi.mboxes[mb].bind_socket, -1);
    Fd again(peer_listen("0.0.0.0", base, 1, nullptr));
    EXPECT_GE(again.fd, 0);
}

TEST_F(NsiInit, BadsidAndNetcloseTwice) {
    int mb = mailbox("NODE1", "KSFM");
    // At level 1 for 'C', badsid prints an error line for ids out of range.
    Net_levels['C' - 'A' + 1] = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(badsid(-1), -1);
    EXPECT_EQ(badsid(Nsi.Nsess), -1);
    // Session 0 is in range but free, so it is refused as well.
    EXPECT_EQ(badsid(0), -1);  // free
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ERROR in badsid(): session ID -1 is invalid\n"), std::string::npos);
    EXPECT_NE(out.find("ERROR in badsid(): session ID 32 is invalid\n"), std::string::npos);

    // On a fresh table the first session gets id 0.
    int sid = netopen(mb, "NODE2", nullptr, "FM", SO_LSTN);
    ASSERT_EQ(sid, 0);
    EXPECT_EQ(badsid(sid), 0);
    EXPECT_EQ(netclose(sid), 0);
    testing::internal::CaptureStdout();
    // A second close fails, and so does a write on the closed session.
    EXPECT_EQ(netclose(sid), -1);
    EXPECT_EQ(netwrite(sid, "x", 1), -1);
    testing::internal::GetCapturedStdout();
}

TEST_F(NsiInit, DumpListsSessionsInListOrder) {
    int mb = mailbox("NODE1", "KSFM");
    int a = netopen(mb, "NODE2", nullptr, "FM", SO_LSTN);
    int b = netopen(mb, "*", nullptr, "FM", SO_LSTN_BOTH);
    ASSERT_EQ(a, 0);
    ASSERT_EQ(b, 1);
    // Setting 42 checks that the dump prints INVAL and a warning instead of failing; the state is
    // restored at once so that closing at teardown sees a valid one.
    Nsi.sessions[b].os_state = 42;  // never stored; the dump must cope
    Net_levels['C' - 'A' + 1] = 5;
    testing::internal::CaptureStdout();
    dump_sessions();
    std::string out = testing::internal::GetCapturedStdout();
    Nsi.sessions[b].os_state = OSS_LSTN;
    EXPECT_NE(out.find("DUMPING SESSIONS for mailbox 0, name is <NODE1>\n"), std::string::npos);
    size_t first = out.find("  0     LSTN      18   NODE2 ");
    size_t second = out.find("  1     INVAL      19   * ");
    EXPECT_NE(first, std::string::npos) << out;
    EXPECT_NE(second, std::string::npos) << out;
    EXPECT_LT(first, second);
    EXPECT_NE(out.find("WARNING: dump_sessions(): Invalid state = 42\n"), std::string::npos);

    // The dump prints only from level 4 upward.
    Net_levels['C' - 'A' + 1] = 3;  // below 4: nothing at all
    testing::internal::CaptureStdout();
    dump_sessions();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace

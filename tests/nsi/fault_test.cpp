// Faults of the host calls: the Nth call of each socket operation fails,
// for N = 1, 2, ... until none fires, across a whole client-server pair
// set-up, exchange and shutdown.  Every result must be one the callers
// know, nothing may hang, and an orderly shutdown must leave no socket.
#include "tests/nsi/nsi_fixture.h"

#include "platform/base/base.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <unistd.h>
#include <string>

using namespace nsitest;

namespace {

// Its own ports: a run whose linger call fails closes gracefully and
// leaves the port waiting for a minute.
struct NsiFault : NsiTest {
    void SetUp() override {
        NsiTest::SetUp();
        base += 5;
        write_services("");
    }
};

// The open descriptors, as "number:target" words.
std::string open_fds() {
    std::string out;
    DIR* d = opendir("/proc/self/fd");
    if (!d) return "?";
    int self = dirfd(d);
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.' || std::atoi(e->d_name) == self) continue;
        char target[256] = {};
        std::string path = std::string("/proc/self/fd/") + e->d_name;
        ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
        out += std::string(e->d_name) + ":" + (n > 0 ? target : "?") + " ";
    }
    closedir(d);
    return out;
}

bool known_event(const Netmsg& m, int rc) {
    if (rc == -1) return m.msg == MBM_NOMESS && m.sid == -1;
    return rc == 0 && (m.msg == MBM_CONNECT || m.msg == MBM_RECV || m.msg == MBM_ERROR) && m.sid >= 0;
}

// Waits on mb until sid reports want (or calls run out); every result
// is checked on the way.
bool wait_for(int mb, int sid, int want, int calls, char* buf = nullptr, int len = 0) {
    for (int i = 0; i < calls; ++i) {
        Netmsg m{};
        m.timeout = 200;
        m.buffer = buf;
        m.length = len;
        int rc = netreceive(mb, &m);
        EXPECT_TRUE(known_event(m, rc)) << rc << " " << m.msg;
        if (rc == 0 && m.sid == sid) return m.msg == want;
    }
    return false;
}

// The client's pair of sessions with the server's side in the same layer,
// one packet each way, and the client's shutdown order.
void pair_run(NsiTest& t) {
    int a = t.mailbox("NODE1", "KSFM", 1, false);
    int b = t.mailbox("NODE2", "KSFMSERV", 1, false);
    int sb = -1, sa = -1, sl = -1;
    Fd back;
    if (a >= 0 && b >= 0) {
        sb = netopen(b, "*", nullptr, "FM", SO_LSTN);
        sa = netopen(a, "NODE2", "KSFMSERV", "FM", SO_CALL);
        EXPECT_TRUE(sa >= 0 || sa == NSI_FAIL || sa == NSI_PORTBUSY) << sa;
        if (sa >= 0 && sb >= 0 && wait_for(a, sa, MBM_CONNECT, 4) && wait_for(b, sb, MBM_CONNECT, 3)) {
            sl = netopen(a, "NODE2", "KSFMSERV", "FM", SO_LSTN);
            if (sl >= 0) {
                back.reset(peer_connect("127.0.0.2", "127.0.0.1", sys_ntohs(static_cast<uint16_t>(Nsi.mboxes[a].Nsi_port))));
                if (back.fd >= 0) peer_send(back.fd, port_msg(t.base + 1) + "PONGPONG");
                char in[8];
                if (wait_for(a, sl, MBM_CONNECT, 3)) wait_for(a, sl, MBM_RECV, 3, in, 8);
            }
            int w = netwrite(sa, "PINGPING", 8);
            EXPECT_TRUE(w == 8 || w == -1);
            char in[8];
            if (w == 8) wait_for(b, sb, MBM_RECV, 3, in, 8);
        }
    }
    for (int sid : {sa, sl, sb}) {
        if (sid >= 0) {
            EXPECT_EQ(netclose(sid), 0);
        }
    }
    for (int mb : {a, b}) {
        if (mb < 0) continue;
        EXPECT_EQ(netname(mb, "X", NN_DELETE, "KSFM", "", 0), 0);
        EXPECT_EQ(netcrmb(mb), 0);
    }
}

TEST_F(NsiFault, EveryFailingCallGivesAKnownResultAndLeavesNoSocket) {
    struct fault { const char* name; int err; };
    const fault faults[] = {
        {"socket", EMFILE},       {"setsockopt", ENOPROTOOPT}, {"ioctl", EINVAL},      {"bind", EADDRINUSE},
        {"listen", EADDRINUSE},   {"connect", ECONNREFUSED},   {"poll", EINTR},        {"accept", ECONNABORTED},
        {"send", ECONNRESET},     {"recv", ECONNRESET},        {"closesocket", EIO},   {"gethostbyname", EIO},
        {"gethostbyaddr", EIO},   {"getservbyname", EIO},
    };
    // A clean run first: the baseline and the proof that the run works.
    nsi_reset();
    std::string baseline = open_fds();
    testing::internal::CaptureStdout();
    pair_run(*this);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(open_fds(), baseline);

    for (const fault& f : faults) {
        int n = 1;
        for (; n < 60; ++n) {
            nsi_reset();
            sys_fault_arm(f.name, n, f.err);
            testing::internal::CaptureStdout();
            pair_run(*this);
            testing::internal::GetCapturedStdout();
            bool fired = sys_fault_fired();
            sys_fault_clear();
            EXPECT_EQ(open_fds(), baseline) << f.name << " #" << n;
            if (!fired) break;
        }
        EXPECT_GT(n, 1) << f.name << " was never called";
        EXPECT_LT(n, 60) << f.name;
    }
}

}  // namespace

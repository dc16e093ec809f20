// A whole conversation with the Nth socket send or receive of the client
// failing, for N = 1, 2, ... until none fires: every run must end with a
// defined result and leave no session of the login open.
#include "KSFMLib/ksfmlib.h"
#include "KSFMLib/pkt_format.h"
#include "NSIWin/nsi.h"
#include "platform/base/base.h"
#include "tests/protocol/proto_env.h"

#include <cerrno>
#include <gtest/gtest.h>

using namespace peer;

namespace {

// Matches the status bytes 07 00 00 00 that the server script below sends.
constexpr int SERVER_STATUS = 7;

struct outcome {
    // 99 matches no result the test accepts, so a stage that was never reached keeps it and shows
    // as not run.
    int login = 99, command = 99, status = 99;
};

// Runs login, one command and the status read, stopping at the first failure. Sessions are closed
// on every path, so the checks on write_sid and read_sid hold whichever stage failed.
outcome one_conversation() {
    outcome o;
    o.login = rlogin("NODE2");
    if (o.login != 0) return o;
    o.command = sendcmd(CL_DISK, "C:\\");
    if (o.command == 0) {
        o.status = recv_status();
        // Logs out with argument 1, which in the login tests sends a hang-up, only when a status
        // actually arrived. After a network failure it passes 0.
        client_logout(o.status == REMOTE_NETFAIL ? 0 : 1);
    } else {
        pt::plain_close();
    }
    return o;
}

}  // namespace

TEST(Faults, EverySocketFailureEndsTheConversationCleanly) {
    // The server's half of a complete run: accept, call back, the ready signal, the command and
    // its reply, the status, then the logout, until end of file.
    const std::vector<step> server = {
        {ACCEPT}, {CALLBACK}, {ANSWER, PKT_ACK}, {RECV}, {ANSWER, PKT_ACK}, {DATA, 1, "Y"}, {RECV},
        {DATA, 4, std::string("\x07\x00\0\0", 4)}, {RECV}, {ANSWER, PKT_ACK}, {RECV}, {ANSWER, PKT_ACK}, {WAIT_EOF}};
    for (const char* call : {"send", "recv"}) {
        // Fault n hits the nth call of the chosen kind. Raising n walks the failure through every
        // send or receive until n passes the number of calls the conversation makes.
        for (int n = 1;; ++n) {
            SCOPED_TRACE(std::string(call) + " #" + std::to_string(n));
            pt::ProtoEnv env;
            ASSERT_TRUE(env.ok());
            test_peer p(env.bufsize(), env.serv_port());
            p.run(server);
            // The nth call of this kind fails with ECONNRESET.
            sys_fault_arm(call, n, ECONNRESET);
            outcome o = one_conversation();
            bool fired = sys_fault_fired();
            sys_fault_clear();
            (void)p.finish(fired ? 500 : 20000);

            EXPECT_TRUE(o.login == 0 || o.login == -1);
            if (o.login == 0) {
                EXPECT_TRUE(o.command == 0 || o.command == REMOTE_NETFAIL) << o.command;
                if (o.command == 0) {
                    EXPECT_TRUE(o.status == SERVER_STATUS || o.status == REMOTE_NETFAIL) << o.status;
                }
            }
            // Every run, failed or not, must leave both sessions closed.
            EXPECT_TRUE(pt::session_closed(Proto.write_sid));
            EXPECT_TRUE(pt::session_closed(Proto.read_sid));
            if (!fired) {
                // The clean run: everything went through.
                EXPECT_EQ(o.login, 0);
                EXPECT_EQ(o.command, 0);
                EXPECT_EQ(o.status, SERVER_STATUS);
                // Shows that at least one earlier run had its fault fire, so the loop tested
                // something.
                EXPECT_GT(n, 1);
                break;
            }
            // Stops the loop if the fault still fires after 199 runs, which would mean it never
            // ran out of calls to hit.
            ASSERT_LT(n, 200) << "the fault keeps firing";
        }
    }
}

// rlogin: the login of a conversation with a node's file-manager server.
// The client calls the server's service (the write session), then listens
// for the server's call back (the read session); both must connect.
#include "KSFMLib/ksfmlib.h"

#include "NSIWin/nsi.h"
#include "platform/base/base.h"
#include "platform/kernel/kernel.h"
#include "task/task.h"

#include <cctype>

namespace {

constexpr const char* SERVER_SERVICE = "KSFMSERV";
constexpr int FIRST_CONNECT_WAIT_MS = 1000;
constexpr int WRITE_EMPTY_WAITS = 5;  // empty waits allowed before the one that fails
constexpr int READ_EMPTY_WAITS = 6;   // the sixth empty wait fails

// How a wait for a connect ended.
enum : int {
    WAIT_CONNECTED = 0,
    WAIT_FAILED = -1,     // reported
    WAIT_TERMINATE = -2,  // the task is asked to terminate (not reported)
};

bool must_terminate() { return kernel_test_term(Task.id) != 0; }

// The write session's connect: a first short wait, then the login time-out.
int wait_write_connect(int wsid, const char* node) {
    int empty = 0;
    int wait_ms = FIRST_CONNECT_WAIT_MS;
    for (;;) {
        Netmsg m;
        if (!net_wait(m, wait_ms)) {
            if (empty >= WRITE_EMPTY_WAITS) {
                net_report("NETOPENTO", node);
                return WAIT_FAILED;
            }
            ++empty;
            wait_ms = Login_timeout * 1000;
        } else if (m.sid == wsid) {
            if (m.msg == MBM_CONNECT) return WAIT_CONNECTED;
            net_report("NETOPENCON", node);
            return WAIT_FAILED;
        }
        if (must_terminate()) return WAIT_TERMINATE;
    }
}

// The server's call back on the read session; the write session must
// stay up meanwhile.
int wait_read_connect(int wsid, int rsid, const char* node) {
    int empty = 0;
    for (;;) {
        Netmsg m;
        if (!net_wait(m, Login_timeout * 1000)) {
            if (++empty >= READ_EMPTY_WAITS) {
                net_report("NETOPENTO", node);
                return WAIT_FAILED;
            }
        } else if (m.sid == wsid) {
            if (m.msg == MBM_HANGUP || m.msg == MBM_ERROR) {
                net_report("NETOPENTO", node);
                return WAIT_FAILED;
            }
        } else if (m.sid == rsid) {
            if (m.msg == MBM_CONNECT) return WAIT_CONNECTED;
            net_report("NETOPENCON", node);
            return WAIT_FAILED;
        }
        if (must_terminate()) return WAIT_TERMINATE;
    }
}

int fail_login(int wsid, int rsid) {
    netclose(wsid);
    if (rsid >= 0) netclose(rsid);
    drain_mailbox();
    return -1;
}

}  // namespace

int rlogin(const char* node) {
    char name[NET_NAME_MAX + 1];
    ks_copy(name, node ? node : "");
    for (char* p = name; *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    net_report("RLOGIN", name);

    pkt_reset();
    Proto.read_sid = -1;  // this login has none yet
    Proto.write_sid = netopen(Mbox_id, name, SERVER_SERVICE, "FM", SO_CALL);
    if (Proto.write_sid < 0) {
        net_report(Proto.write_sid == NSI_PORTBUSY ? "PORTBUSY" : "NETOPENFAIL", name);
        return -1;  // netopen released what it had taken
    }
    dump_sessions();

    int rc = wait_write_connect(Proto.write_sid, name);
    if (rc != WAIT_CONNECTED) {
        if (rc == WAIT_TERMINATE) TRACE(3, "rlogin: termination requested, login to %s given up\n", name);
        netclose(Proto.write_sid);
        return -1;
    }

    Proto.read_sid = netopen(Mbox_id, name, SERVER_SERVICE, "FM", SO_LSTN);
    if (Proto.read_sid < 0) {
        net_report("NETOPENFAIL", name);
        return fail_login(Proto.write_sid, -1);
    }
    dump_sessions();

    rc = wait_read_connect(Proto.write_sid, Proto.read_sid, name);
    if (rc != WAIT_CONNECTED) {
        if (rc == WAIT_TERMINATE) TRACE(3, "rlogin: termination requested, login to %s given up\n", name);
        return fail_login(Proto.write_sid, Proto.read_sid);
    }
    TRACE(10, "rlogin: logged into %s\n", name);
    net_report("LOGIN", name);
    return 0;
}

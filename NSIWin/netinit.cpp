// Start-up of the network layer: the process-wide state, the limits and
// tables (nsi_netinit), the socket check (check_version), the start-up
// banner, and the creation of a mailbox (netinit, mbox_create).
#include "NSIWin/nsi.h"

#include "platform/base/base.h"
#include "support/support.h"
#include "task/task.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

namespace {

// This is the unstarted state: no tables, started false, default select time and send settings.
// nsi_reset restores it.
constexpr nsi_state NSI_START = {false, 0, 0, 0, NSI_DEFAULT_SELECT_TIME, 0,
                                 NSI_DEFAULT_ST, NSI_DEFAULT_SD, nullptr, nullptr};

// What the banner shows for the socket library: the host offers neither a
// description nor a status text of its own.
constexpr const char* SOCK_DESCRIPTION = "POSIX sockets, TCP over IPv4";
constexpr const char* SOCK_STATUS = "Running";

// Nulling the pointers lets later checks see that the tables are gone, and makes a second call
// harmless.
void free_tables() {
    delete[] Nsi.sessions;
    delete[] Nsi.mboxes;
    Nsi.sessions = nullptr;
    Nsi.mboxes = nullptr;
}

// Prints one banner message; a text without a line end of its own (or a
// key the catalogue lacks) still gets its own line.
void put_line(const char* line) {
    // For example, "abc" is written as "abc\n", and an empty text gives a blank line.
    std::fputs(line, stdout);
    size_t len = std::strlen(line);
    if (len == 0 || line[len - 1] != '\n') std::fputc('\n', stdout);
}

void print_banner(const char* name) {
    char line[512];
    for (const char* key : {"WINSOCK_015", "WINSOCK_016", "WINSOCK_017", "WINSOCK_018"}) {
        msg_format(line, sizeof line, key, "");
        put_line(line);
    }
    msg_format(line, sizeof line, "WINSOCK_019", "s", name);
    put_line(line);
    // These values are the ones nsi_netinit set on the first call.
    const struct { const char* key; int value; } numbers[] = {
        {"WINSOCK_020", Nsi.Nsess}, {"WINSOCK_021", Nsi.Nbuf},
        {"WINSOCK_022", Nsi.Bufsz}, {"WINSOCK_023", Nsi.dbg},
    };
    for (const auto& n : numbers) {
        msg_format(line, sizeof line, n.key, "d", n.value);
        put_line(line);
    }
    msg_format(line, sizeof line, "WINSOCK_024", "");
    put_line(line);
    msg_format(line, sizeof line, "WINSOCK_025", "s", SOCK_DESCRIPTION);
    put_line(line);
    // The status text is cut before " (duh)", as the system always did.
    char status[128];
    ks_copy(status, SOCK_STATUS);
    if (char* cut = std::strstr(status, " (duh)")) *cut = '\0';
    msg_format(line, sizeof line, "WINSOCK_026", "s", status);
    put_line(line);
    msg_format(line, sizeof line, "WINSOCK_027", "");
    put_line(line);
    std::fflush(stdout);
}

}  // namespace

nsi_state Nsi = NSI_START;
int Nsi_errno;

// Mailbox listening and bound sockets go first, then every session's socket and its record. Only
// after that are the tables freed.
void nsi_reset() {
    if (Nsi.mboxes) {
        for (int m = 0; m < NMBOX; ++m) {
            nsi_mbox& mb = Nsi.mboxes[m];
            if (mb.free) continue;
            if (mb.Lstn_socket >= 0) sock_close(mb.Lstn_socket);
            if (mb.bind_socket >= 0) sock_close(mb.bind_socket);
        }
    }
    if (Nsi.sessions) {
        for (int i = 0; i < Nsi.Nsess; ++i) {
            nsi_sock* s = Nsi.sessions[i].sock;
            if (!s) continue;
            if (s->loc_socket >= 0) sock_close(s->loc_socket);  // abortive: no port left waiting
            delete s;
        }
    }
    free_tables();
    // With started false again, the next netinit checks the sockets and builds new tables.
    Nsi = NSI_START;
    Nsi_errno = 0;
}

// The values are stored as given, with no range check.
void nsi_set_send(int st_seconds, int sd_ms) {
    Nsi.ST = st_seconds;
    Nsi.SD = sd_ms;
}

nsi_sess* nsi_session(int sid) {
    if (!Nsi.sessions || sid < 0 || sid >= Nsi.Nsess) return nullptr;
    return &Nsi.sessions[sid];
}

nsi_mbox* nsi_mailbox(int mbid) {
    // Free mailboxes count as absent, just like an mbid out of range.
    if (!Nsi.mboxes || mbid < 0 || mbid >= NMBOX || Nsi.mboxes[mbid].free) return nullptr;
    return &Nsi.mboxes[mbid];
}

int nsi_netinit(int bufs, int bsiz, int nsess, int dbg) {
    // For example: 0 gives 512, 100 gives 128 and 1024 stays. Negative sizes also become 128.
    Nsi.Bufsz = bsiz == 0 ? 512 : (bsiz < 128 ? 128 : bsiz);
    Nsi.Nsess = nsess <= 0 ? NSI_DEFAULT_NSESS : nsess;
    // Fewer than 8 buffers become 8; for example, 5 gives 8.
    Nsi.Nbuf = bufs > 7 ? bufs : 8;
    Nsi.dbg = dbg;

    const char* st = std::getenv("SELECT_TIME");
    if (st) {
        // atoi yields 0 for text that is not a number.
        Nsi.Select_time = std::atoi(st);
        NTRACE('I', 3, "Select time specified in environment as %d\n", Nsi.Select_time);
    } else {
        Nsi.Select_time = NSI_DEFAULT_SELECT_TIME;
    }

    free_tables();  // only a test calls this twice
    // The records start value-initialized. Each sid is fixed to its index, and netopen keeps it
    // when it clears a record.
    Nsi.sessions = new (std::nothrow) nsi_sess[Nsi.Nsess]();
    if (!Nsi.sessions) return NSI_FAIL;
    for (int i = 0; i < Nsi.Nsess; ++i) {
        Nsi.sessions[i].sid = i;
        Nsi.sessions[i].os_state = OSS_FREE;
        Nsi.sessions[i].next = nullptr;
    }
    Nsi.mboxes = new (std::nothrow) nsi_mbox[NMBOX]();
    if (!Nsi.mboxes) {
        // The sessions are freed too, so a failure leaves no half-made tables.
        free_tables();
        return NSI_FAIL;
    }
    for (int m = 0; m < NMBOX; ++m) {
        Nsi.mboxes[m].mbid = m;
        Nsi.mboxes[m].head = nullptr;
        Nsi.mboxes[m].free = true;
        Nsi.mboxes[m].Lstn_socket = -1;
        Nsi.mboxes[m].bind_socket = -1;
    }
    return NSI_OK;
}

// The host's sockets are there when a TCP socket can be made.
int check_version() {
    // One socket is made and closed at once, only as a probe.
    int s = nsi_socket();
    if (s < 0) return 0;
    sock_close(s);
    return 1;
}

int mbox_create(const char* name) {
    // The first free slot is taken, and its index becomes the mbid. When all NMBOX slots are
    // taken, the result is NSI_FAIL.
    for (int m = 0; m < NMBOX; ++m) {
        nsi_mbox& mb = Nsi.mboxes[m];
        if (!mb.free) continue;
        // The whole record is cleared before it is filled, so nothing is left from an earlier
        // mailbox in that slot.
        mb = nsi_mbox{};
        mb.mbid = m;
        mb.free = false;
        ks_copy(mb.name, name ? name : "");
        sset_zero(mb.readflds);
        sset_zero(mb.writeflds);
        sset_zero(mb.exceptflds);
        sset_zero(mb.ready_read);
        sset_zero(mb.ready_write);
        sset_zero(mb.ready_except);
        mb.Lstn_socket = -1;
        mb.bind_socket = -1;
        mb.Num_nodes = 0;
        mb.PROC_CNT = -1;  // so that the first netreceive waits
        mb.NS = -2;
        return m;
    }
    return NSI_FAIL;
}

// The socket check and the tables happen only on the first call. Later calls only add a mailbox,
// and their bufs, bsiz and nsess are ignored.
int netinit(int* mbid_out, const char* name, int bufs, int bsiz, int nsess, int dbg) {
    // dbg is updated on every call, so the banner shows the latest value.
    Nsi.dbg = dbg;
    if (!Nsi.started) {
        if (!check_version()) {
            NTRACE('I', 1, "ERROR in check_version(): WSAStartup() failed, rc = %d, WINSOCK is not accessible\n",
                   Nsi_errno);
            return NSI_FAIL;
        }
        if (nsi_netinit(bufs, bsiz, nsess, dbg) != NSI_OK) return NSI_FAIL;
        Nsi.started = true;
    }
    msg_load("winsock", nullptr);

    char host[NSI_NAMELEN + 1];
    // Without a name, the host name is used as the mailbox name.
    if (!name) {
        if (sys_gethostname(host, sizeof host) != 0) {
            NTRACE('I', 1, "ERROR: netinit(): gethostname failed, errno = %d\n", sys_sock_errno());
            return NSI_FAIL;
        }
        NTRACE('I', 3, "gethostname returned <%s>\n", host);
        name = host;
    }
    print_banner(name);

    int mbid = mbox_create(name);
    // The caller gets -1 here when no mailbox was free.
    if (mbid_out) *mbid_out = mbid;
    if (mbid < 0) {
        NTRACE('I', 1, "ERROR in netinit(): netcrmb failed.\n");
        return NSI_FAIL;
    }
    return NSI_OK;
}

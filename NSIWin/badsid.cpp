// Session ids (badsid) and the trace dump of the session table
// (dump_sessions), with the dump names of the session states.
#include "NSIWin/nsi.h"

#include "task/task.h"

// The index is the os_state value, so the array order must follow OSS_FREE (0) through OSS_BOTH
// (11).
const char* nsi_state_name(int os_state) {
    static const char* const names[] = {"FREE", "USED", "LSTN", "CALL", "RECV", "SEND",
                                        "HNGP", "TERM", "WAIT", "RDCN", "RDLS", "BOTH"};
    // Out-of-range states get "INVAL". dump_sessions detects that by its first letter, which no
    // real state name uses.
    if (os_state < 0 || os_state >= static_cast<int>(sizeof names / sizeof names[0])) return "INVAL";
    return names[os_state];
}

// Any state except OSS_FREE is accepted, OSS_HNGP included. A sid out of range, or with no tables,
// also fails.
int badsid(int sid) {
    nsi_sess* s = nsi_session(sid);
    if (s && s->os_state != OSS_FREE) return 0;
    NTRACE('C', 1, "ERROR in badsid(): session ID %d is invalid\n", sid);
    return NSI_FAIL;
}

void dump_sessions() {
    // Index 'C' - 'A' + 1 = 3 is the level of trace class C. Below 4, or before the tables exist,
    // nothing is dumped.
    if (Net_levels['C' - 'A' + 1] < 4 || !Nsi.mboxes) return;
    NTRACE('C', 4, "DUMPING ALL USED MAILBOXES\n");
    for (int m = 0; m < NMBOX; ++m) {
        const nsi_mbox& mb = Nsi.mboxes[m];
        if (mb.free) continue;
        NTRACE('C', 4, "DUMPING SESSIONS for mailbox %d, name is <%.16s>\n", m, mb.name);
        NTRACE('C', 4, "addr        sid   state  flags rmt_node  loc_socket loc_port rmt_port  next   \n");
        NTRACE('C', 4, "----        ---   -----  ----- --------  ---------- -------- --------  ----   \n");
        for (const nsi_sess* s = mb.head; s; s = s->next) {
            const char* name = nsi_state_name(s->os_state);
            if (name[0] == 'I') NTRACE('C', 2, "WARNING: dump_sessions(): Invalid state = %d\n", s->os_state);
            const nsi_sock* k = s->sock;
            // Rows are traced at level 5, headers at level 4, so at level 4 only the headers
            // appear.
            NTRACE('C', 5, "%lx  %d     %s      %d   %.8s         %d        %u        %u    %lx\n",
                   reinterpret_cast<unsigned long>(s), s->sid, name, static_cast<int>(s->flags),
                   k ? k->rmt_node : "", k ? k->loc_socket : -1, k ? static_cast<unsigned>(k->loc_port) : 0u,
                   k ? static_cast<unsigned>(k->rmt_port) : 0u, reinterpret_cast<unsigned long>(s->next));
        }
    }
}

// Opening a session on a mailbox (netopen): takes the first free session
// record, calls or listens by mode, and keeps the mailbox's session list
// oldest first (move_sess).
#include "NSIWin/nsi.h"

#include "task/task.h"

namespace {

bool is_calling(int mode) { return mode == SO_CALL_NOBIND || mode == SO_CALL || mode == SO_CALL_BOTH; }

uint32_t mode_flags(int mode) {
    switch (mode) {
    case SO_CALL_NOBIND: return SOF_WRITE;
    case SO_LSTN: return SOF_READ;
    case SO_CALL: return SOF_WRITE;
    case SO_CALL_BOTH: return SOF_WRITE | SOF_READ;
    case SO_LSTN_BOTH: return SOF_READ | SOF_WRITE;
    default: return 0;
    }
}

// Gives up a record that netopen took (it is still the list head).
int release(nsi_mbox& mb, nsi_sess* sess, int result) {
    if (sess->sock) {
        if (sess->sock->loc_socket >= 0) sock_close(sess->sock->loc_socket);
        delete sess->sock;
        sess->sock = nullptr;
    }
    mb.head = sess->next;
    sess->next = nullptr;
    sess->flags = 0;
    sess->os_state = OSS_FREE;
    return result;
}

}  // namespace

void move_sess(int mbid) {
    nsi_mbox& mb = Nsi.mboxes[mbid];
    nsi_sess* first = mb.head;
    if (!first || !first->next) return;
    mb.head = first->next;
    nsi_sess* last = mb.head;
    while (last->next) last = last->next;
    last->next = first;
    first->next = nullptr;
}

int netopen(int mbid, const char* name, const char* servport, const char* extra, int mode) {
    (void)extra;  // not used by this layer
    nsi_mbox* mb = nsi_mailbox(mbid);
    if (!mb) return NSI_FAIL;
    nsi_sess* sess = nullptr;
    for (int i = 0; i < Nsi.Nsess && !sess; ++i)
        if (Nsi.sessions[i].os_state == OSS_FREE) sess = &Nsi.sessions[i];
    if (!sess) {
        NTRACE('C', 1, "ERROR in netopen(): no free session\n");
        return NSI_FAIL;
    }

    int sid = sess->sid;
    *sess = nsi_sess{};
    sess->sid = sid;
    sess->os_state = OSS_USED;
    sess->mbid = mbid;
    sess->next = mb->head;
    mb->head = sess;

    uint32_t flags = mode_flags(mode);
    if (flags == 0 || set_up_rmt(mbid, servport) != 0) return release(*mb, sess, NSI_FAIL);
    sess->flags = flags;
    int rc = is_calling(mode) ? so_call(sess, name, mode == SO_CALL) : so_listen(sess, name);
    if (rc != 0) return release(*mb, sess, rc);
    move_sess(mbid);
    return sid;
}

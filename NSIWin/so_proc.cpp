// Turning a session into an event (process_session) and filling the
// caller's Netmsg (set_msg).
#include "NSIWin/nsi.h"

void set_msg(nsi_sess* sess, Netmsg* msg, int code) {
    if (!sess) {
        msg->sid = -1;
        msg->error = 0;
        msg->msg = code;
        msg->length = 0;
        return;
    }
    msg->sid = sess->sid;
    msg->state = sess->os_state;
    msg->error = (sess->flags & SOF_ERROR) && sess->sock ? sess->sock->so_retcode : 0;
    msg->msg = code;
    if (code != MBM_RECV) msg->length = 0;
}

int process_session(nsi_sess* sess, Netmsg* msg) {
    if (!sess) {
        set_msg(nullptr, msg, MBM_NOMESS);
        return -1;
    }
    if (sess->flags & SOF_CONNECT) {
        sess->flags &= ~SOF_CONNECT;
        set_msg(sess, msg, MBM_CONNECT);
        return 0;
    }
    if (sess->flags & SOF_READ) {
        set_msg(sess, msg, MBM_RECV);
        return 0;
    }
    if (sess->flags & SOF_ERROR) {
        set_msg(sess, msg, MBM_ERROR);
        return 0;
    }
    set_msg(sess, msg, -1);  // no event; a later one or MBM_NOMESS replaces it
    return -1;
}

// r_recv and r_send: copying from and to another node.  Until the network
// client arrives this holds only the check every remote operation makes
// first: without a started network the copy fails at once.
#include "remote/remote.h"

#include "KSFMLib/ksfmlib.h"
#include "support/support.h"
#include "task/task.h"

int r_recv(char* remote_src, char* local_dst, const char* node) {
    (void)remote_src, (void)local_dst, (void)node;
    // The conversation with the node's server comes with the network client.
    if (!Net_up) {
        fm_error(msg_text("NONETRCV"), "");
        return R_NONET;
    }
    return R_NONET;
}

int r_send(char* local_src, char* remote_dst, const char* node) {
    (void)local_src, (void)remote_dst, (void)node;
    // The conversation with the node's server comes with the network client.
    if (!Net_up) {
        fm_error(msg_text("NONETSEND"), "");
        return R_NONET;
    }
    return R_NONET;
}

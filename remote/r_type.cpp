// r_type: a file of another node shown in the command's display.  Until
// the network client arrives this holds only the check every remote
// operation makes first: without a started network the command fails.
#include "remote/remote.h"

#include "KSFMLib/ksfmlib.h"
#include "support/support.h"
#include "task/task.h"

int r_type(const char* remote_path, const char* node) {
    (void)remote_path, (void)node;
    // The conversation with the node's server comes with the network client.
    if (!Net_up) {
        fm_error(msg_text("NONETRCV"), "");
        return R_NONET;
    }
    return R_NONET;
}

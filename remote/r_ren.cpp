// r_ren: renaming a file on another node.  Until the network client arrives this
// holds only the check every remote operation makes first: without a
// started network the command fails at once (this one reports nothing).
#include "remote/remote.h"

#include "KSFMLib/ksfmlib.h"

int r_ren(const char* old_path, const char* new_path, const char* node) {
    (void)old_path, (void)new_path, (void)node;
    // The conversation with the node's server comes with the network client.
    if (!Net_up) return R_NONET;
    return R_NONET;
}

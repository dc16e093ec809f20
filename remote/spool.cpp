// Printing across nodes: r_print_here, r_print_there, r_print_on_node.
// Until the network client arrives this holds only the check every remote
// operation makes first: without a started network the print fails at
// once, reporting nothing.
#include "remote/remote.h"

#include "KSFMLib/ksfmlib.h"

// The conversations with the node's server come with the network client.

int r_print_here(const char* device, const char* remote_src, const char* node) {
    (void)device, (void)remote_src, (void)node;
    if (!Net_up) return R_NONET;
    return R_NONET;
}

int r_print_there(const char* device, char* local_src, const char* node) {
    (void)device, (void)local_src, (void)node;
    if (!Net_up) return R_NONET;
    return R_NONET;
}

int r_print_on_node(const char* device, const char* remote_src, const char* node) {
    (void)device, (void)remote_src, (void)node;
    if (!Net_up) return R_NONET;
    return R_NONET;
}

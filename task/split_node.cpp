// Node prefixes of command paths: split_node takes a leading \\NODE\ off a
// path, is_remote tells whether the node is another one, and
// norm_local_paths brings the local paths of a command into system form.
#include "task/task.h"

#include "KSFMLib/ksfmlib.h"
#include "support/support.h"

#include <cctype>
#include <cstring>

char* split_node(char* text, char node[NODE_MAX + 1]) {
    node[0] = '\0';
    if (text[0] != '\\' || text[1] != '\\') return text;
    char* p = text + 2;
    int n = 0;
    while (*p && *p != '\\' && n < NODE_MAX) node[n++] = *p++;
    // The separator, or the character after a name of the longest length.
    if (*p) ++p;
    node[n] = '\0';
    for (int i = 0; i < n; ++i) node[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(node[i])));
    return p;
}

int is_remote(const char* node) { return node[0] != '\0' && std::strcmp(node, Thisname) != 0; }

int norm_local_paths(cmd_args* args) {
    TRACE(10, "src dir:<%s>\n", args->source);
    TRACE(10, "dst dir:<%s>\n", args->destination);
    char snode[NODE_MAX + 1];
    char dnode[NODE_MAX + 1];
    char* src = split_node(args->source, snode);
    char* dst = split_node(args->destination, dnode);
    if (!is_remote(snode) && *src) {
        TRACE(10, "src dir is local and not empty\n");
        if (fm_norm_path(src, sizeof args->source - (src - args->source)) != 0) return -1;
    }
    if (is_remote(dnode) || !*dst) return 0;
    TRACE(10, "dst dir is local and not empty\n");
    return fm_norm_path(dst, sizeof args->destination - (dst - args->destination));
}

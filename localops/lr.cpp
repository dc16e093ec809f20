// The seven command front ends (module lr): each splits the node prefixes
// off the command's texts, decides whether the work is local, remote or
// refused, and calls the local or the remote operation.  A refusal made
// before any file is touched also sets the task status (fm_notice).
#include "localops/localops.h"

#include "KSFMLib/ksfmlib.h"
#include "remote/remote.h"
#include "support/support.h"
#include "task/task.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

// Source and destination of a command, each split into node and rest.
struct split_args {
    char src_node[NODE_MAX + 1];
    char dst_node[NODE_MAX + 1];
    char* src;
    char* dst;
};

void split_both(cmd_args* args, split_args* s) {
    s->src = split_node(args->source, s->src_node);
    s->dst = split_node(args->destination, s->dst_node);
}

// Both texts name the same file: equal as given, or equal rests where one
// node is this node's own name and the other is no node at all.
bool same_file(const cmd_args* args, const split_args* s) {
    if (std::strcmp(args->source, args->destination) == 0) return true;
    if (std::strcmp(s->src, s->dst) != 0) return false;
    bool src_this = Thisname[0] != '\0' && std::strcmp(s->src_node, Thisname) == 0;
    bool dst_this = Thisname[0] != '\0' && std::strcmp(s->dst_node, Thisname) == 0;
    return (src_this && s->dst_node[0] == '\0') || (dst_this && s->src_node[0] == '\0');
}

// The printer designation: the destination after its first ':', then
// after its last '/', then after its last '\'.
char* printer_designation(char* dest) {
    char* p = dest;
    if (char* c = std::strchr(p, ':')) p = c + 1;
    if (char* c = std::strrchr(p, '/')) p = c + 1;
    if (char* c = std::strrchr(p, '\\')) p = c + 1;
    return p;
}

// A designation holds only digits and the letters B and S (either case).
// Returns the first other character, upper-cased, or 0.
int bad_designation_char(const char* device) {
    for (const char* p = device; *p; ++p) {
        int c = std::toupper(static_cast<unsigned char>(*p));
        if (!std::isdigit(c) && c != 'B' && c != 'S') return c;
    }
    return 0;
}

}  // namespace

int cmd_copy(cmd_args* args) {
    TRACE(10, "copy: %s %s\n", args->source, args->destination);
    split_args s;
    split_both(args, &s);
    TRACE(9, "src = <%s>, fm_src = <%s>, ssys = <%s>\n", s.src, args->source, s.src_node);
    TRACE(9, "dst = <%s>, fm_dst = <%s>, dsys = <%s>\n", s.dst, args->destination, s.dst_node);

    if (s.dst[0] == '\0') {
        TRACE(10, "copy error: destination=<%s>\n", s.dst);
        fm_error(msg_text("CANTOPEN"), s.dst);
        return LOP_CANTOPEN;
    }
    if (same_file(args, &s)) {
        TRACE(10, "copy error: identical files\n");
        fm_error(msg_text("CANTOPEN"), s.dst);
        return LOP_CANTOPEN;
    }
    TRACE(10, "So far so good !\n");
    bool src_remote = is_remote(s.src_node), dst_remote = is_remote(s.dst_node);
    if (src_remote && dst_remote) {
        fm_notice(msg_text("KSFM_001"));
        return LOP_ACROSS_NODES;
    }
    if (src_remote) return r_recv(s.src, s.dst, s.src_node);
    if (dst_remote) return r_send(s.src, s.dst, s.dst_node);
    return l_copy(s.src, s.dst);
}

int cmd_rename(cmd_args* args) {
    TRACE(10, "rename: %s %s\n", args->source, args->destination);
    split_args s;
    split_both(args, &s);
    bool src_remote = is_remote(s.src_node), dst_remote = is_remote(s.dst_node);
    if (src_remote && dst_remote && std::strcmp(s.src_node, s.dst_node) == 0)
        return r_ren(s.src, s.dst, s.src_node);
    if (!src_remote && !dst_remote) return l_ren(s.src, s.dst);
    fm_notice(msg_text("KSFM_004"));
    return LOP_ACROSS_NODES;
}

int cmd_delete(cmd_args* args) {
    TRACE(10, "delete: %s\n", args->source);
    char node[NODE_MAX + 1];
    char* rest = split_node(args->source, node);
    if (is_remote(node)) return r_del(rest, node);
    return l_del(rest);
}

int cmd_dir(cmd_args* args) {
    TRACE(10, "dir: %s %s\n", args->source, args->destination);
    char node[NODE_MAX + 1];
    char* rest = split_node(args->source, node);
    if (is_remote(node)) return r_dir(rest, node);
    return l_dir(rest);
}

int cmd_type(cmd_args* args) {
    TRACE(10, "type: %s %s\n", args->source, args->destination);
    char node[NODE_MAX + 1];
    char* rest = split_node(args->source, node);
    if (is_remote(node)) return r_type(rest, node);
    return l_type(rest);
}

int cmd_disk(cmd_args* args) {
    TRACE(10, "disk: %s\n", args->source);
    char node[NODE_MAX + 1];
    char* rest = split_node(args->source, node);
    if (is_remote(node)) return r_disk(rest, node);
    return l_disk(rest);
}

int cmd_print(cmd_args* args) {
    TRACE(10, "print: %s %s\n", args->source, args->destination);
    split_args s;
    split_both(args, &s);
    char* device = printer_designation(s.dst);
    bool src_remote = is_remote(s.src_node), dst_remote = is_remote(s.dst_node);

    if (src_remote && dst_remote) {
        if (std::strcmp(s.src_node, s.dst_node) == 0) return r_print_on_node(device, s.src, s.dst_node);
        char text[FM_MSG_CAPACITY];
        msg_format(text, sizeof text, "difnodes", "ss", s.src_node, s.dst_node);
        fm_notice(text);
        return LOP_PRINT_REFUSED;
    }
    if (int bad = bad_designation_char(device)) {
        char text[FM_MSG_CAPACITY];
        std::snprintf(text, sizeof text, "%s: %c", msg_text("PR_CHAR"), bad);
        fm_notice(text);
        return LOP_PRINT_REFUSED;
    }
    if (src_remote) return r_print_here(device, s.src, s.src_node);
    if (dst_remote) return r_print_there(device, s.src, s.dst_node);
    return l_print(device, s.src);
}

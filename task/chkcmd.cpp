// chkcmd: the watch loop.  Waits for a trigger tag to change, decides by
// the tag's type and value whether each command chained under it runs,
// and runs it through docmd, which writes busy, result and completion;
// run_cmd dispatches by command code.  Also the node prefixes of command
// paths: split_node, is_remote and norm_local_paths.
#include "task/task.h"

#include "KSFMLib/ksfmlib.h"
#include "support/support.h"

#include <cctype>
#include <cstring>

namespace {

using front_end = int (*)(cmd_args*);

// Indexed by command code.
const front_end Front_ends[CMD_COUNT] = {
    cmd_copy,   // CMD_COPY
    cmd_rename, // CMD_RENAME
    cmd_delete, // CMD_DELETE
    cmd_dir,    // CMD_DIR
    cmd_print,  // CMD_PRINT
    cmd_disk,   // CMD_DISK
    cmd_type,   // CMD_TYPE
};

void write_i16(const tag_ref& tag, int16_t v, bool alt) {
    if (!tag_present(tag)) return;
    if (alt)
        (void)kernel_write_alt(Task.id, &tag, 1, &v);
    else
        (void)kernel_write(Task.id, &tag, 1, &v);
}

// A scroll link: refresh the window of its command with the same three
// writes a command run makes.
void refresh(cmd_entry* link, int16_t position) {
    cmd_entry* c = link->link;
    write_i16(c->record.status, 1, true);
    int r = show_lines(c, position);
    write_i16(c->record.status, static_cast<int16_t>(r), false);
    write_i16(c->record.completion, 1, false);
}

// A digital trigger fires when it goes to nonzero; a type without value
// never fires; any other type fires on every change.
bool triggers(int16_t type, int16_t value) {
    if (type == TT_DIGITAL) return value != 0;
    return type != TT_NONE;
}

void run_chain(int i, int16_t value) {
    for (cmd_entry* e = Cmd_table.chains[i]; e; e = e->next) {
        if (e->link) {
            refresh(e, value);
            continue;
        }
        int16_t type = -1;
        if (kernel_tag_info(&Cmd_table.triggers[i], 1, &type, 0) != 0) continue;
        if (!triggers(type, value)) continue;
        Cmd_table.current = e;
        TRACE(10, "calling docmd\n");
        docmd(e);
    }
}

}  // namespace

void chkcmd() {
    TRACE(10, "WAITING on database in chkcmd()\n");
    int i = 0;
    for (;;) {
        tag_value value;
        std::memset(&value, 0, sizeof value);
        if (change_wait(Task.id, Cmd_table.triggers, Cmd_table.count, &i, &value) != 0) return;
        TRACE(10, "change_wait returned\n");
        run_chain(i, value.i16);
        if (++i < Cmd_table.count) continue;
        i = 0;
        if (kernel_test_term(Task.id) == 1) return;
    }
}

void docmd(cmd_entry* entry) {
    const ct_cmd_record& r = entry->record;
    cmd_args args;
    std::memset(&args, 0, sizeof args);
    args.code = r.code;
    ks_tag_sprintf(Task.id, CMD_TEXT, args.source, r.source, r.source_tags, CMD_TAGS);
    ks_tag_sprintf(Task.id, CMD_TEXT, args.destination, r.destination, r.destination_tags, CMD_TAGS);
    write_i16(r.status, 1, true);
    TRACE(10, "in docmd: cmd = %d\n", args.code);
    TRACE(10, "in docmd: src = <%s>\n", args.source);
    TRACE(10, "in docmd: dest = <%s>\n", args.destination);
    if (norm_local_paths(&args) != 0) {
        TRACE(10, "Normalized path error\n");
        fm_error(msg_text("CANTOPEN"), "");
    }
    int16_t result = static_cast<int16_t>(run_cmd(&args));
    write_i16(r.status, result, false);
    write_i16(r.completion, 1, false);
}

int run_cmd(cmd_args* args) {
    if (args->code < 0 || args->code >= CMD_COUNT) {
        fm_error(msg_text("INVCMD"), "");
        return CMD_INVALID;
    }
    return Front_ends[args->code](args);
}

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

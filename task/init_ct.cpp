// init_ct: loads the command archive <domain>/ct/ksfm.ct once at start-up
// into the trigger list, one chain of command entries per distinct trigger
// tag, and a scroll link entry under the position tag of DIR and TYPE.
#include "task/task.h"

#include "platform/base/base.h"
#include "support/support.h"

#include <climits>
#include <cstdlib>
#include <cstring>

cmd_table Cmd_table;

namespace {

tag_ref tag_at(const uint8_t* p) { return ct_get_tag_ref(p); }

// Position of tag in the trigger list, appended when missing.
int trigger_slot(tag_ref tag) {
    for (int i = 0; i < Cmd_table.count; ++i)
        if (tag_equal(Cmd_table.triggers[i], tag)) return i;
    if (Cmd_table.count >= Cmd_table.capacity) fm_exit("NOMEMORY");  // cannot happen: 2 tags a table
    Cmd_table.triggers[Cmd_table.count] = tag;
    return Cmd_table.count++;
}

void push(int slot, cmd_entry* e) {
    e->next = Cmd_table.chains[slot];
    Cmd_table.chains[slot] = e;
}

// Reads the runtime value into buf; false when it is not available.
bool runtime_value(const char* name, char* buf, int size) {
    buf[0] = '\0';
    if (!kernel_get_env(name, buf, size)) return false;
    buf[size - 1] = '\0';
    return true;
}

// Loads table i; null, or the fatal key that ends the task.
const char* load_table(ct_handle* h, int i) {
    if (ct_select(h, i) != 0) {
        TRACE(1, "Error reading index %d\n", i);
        return "READCT";
    }
    if (h->entry.header_length != CT_CMD_SIZE || h->entry.record_size != CT_LINE_SIZE) {
        TRACE(1, "Error: BAD CT SIZE %d\n", i);
        return "BADCTSIZE";
    }
    uint8_t raw[CT_CMD_SIZE];
    if (ct_read_header(h, raw, sizeof raw) != 0) {
        TRACE(1, "Error reading ct hdr\n");
        return nullptr;
    }
    ct_cmd_record rec;
    ct_cmd_decode(raw, &rec);
    if (!tag_present(rec.trigger)) return nullptr;
    cmd_entry* e = add_cmd_entry(i, &rec);
    e->line_count = static_cast<int32_t>(h->entry.record_count);
    if (e->line_count > 0) {
        size_t bytes = static_cast<size_t>(e->line_count) * CT_LINE_SIZE;
        uint8_t* lines = static_cast<uint8_t*>(fm_alloc(bytes));
        (void)ct_read_records(h, lines, bytes, 0, h->entry.record_count);
        e->line_tags = static_cast<tag_ref*>(fm_alloc(static_cast<size_t>(e->line_count) * sizeof(tag_ref)));
        ct_tags_decode(lines, e->line_count, e->line_tags);
        std::free(lines);
    }
    if ((rec.code == CMD_DIR || rec.code == CMD_TYPE) && tag_present(rec.position)) {
        int16_t type = -1;
        if (kernel_tag_info(&rec.position, 1, &type, 0) == 0 && type == TT_ANALOG) add_scroll_link(e, &rec);
    }
    return nullptr;
}

}  // namespace

void ct_cmd_decode(const uint8_t* raw, ct_cmd_record* rec) {
    rec->code = static_cast<int16_t>(ct_get16(raw + CTREC_CODE));
    rec->trigger = tag_at(raw + CTREC_TRIGGER);
    rec->position = tag_at(raw + CTREC_POSITION);
    std::memcpy(rec->source, raw + CTREC_SOURCE, CT_TEMPLATE);
    rec->source[CT_TEMPLATE - 1] = '\0';
    for (int k = 0; k < CMD_TAGS; ++k) rec->source_tags[k] = tag_at(raw + CTREC_SOURCE_TAGS + CT_LINE_SIZE * k);
    std::memcpy(rec->destination, raw + CTREC_DEST, CT_TEMPLATE);
    rec->destination[CT_TEMPLATE - 1] = '\0';
    for (int k = 0; k < CMD_TAGS; ++k) rec->destination_tags[k] = tag_at(raw + CTREC_DEST_TAGS + CT_LINE_SIZE * k);
    rec->completion = tag_at(raw + CTREC_COMPLETION);
    rec->status = tag_at(raw + CTREC_STATUS);
}

void ct_tags_decode(const uint8_t* raw, int count, tag_ref* tags) {
    for (int k = 0; k < count; ++k) tags[k] = tag_at(raw + CT_LINE_SIZE * k);
}

cmd_entry* add_cmd_entry(int index, const ct_cmd_record* rec) {
    cmd_entry* e = static_cast<cmd_entry*>(fm_alloc(sizeof(cmd_entry)));
    e->record = *rec;
    e->index = index;
    e->link = nullptr;
    push(trigger_slot(rec->trigger), e);
    return e;
}

void add_scroll_link(cmd_entry* cmd, const ct_cmd_record* rec) {
    cmd_entry* e = static_cast<cmd_entry*>(fm_alloc(sizeof(cmd_entry)));
    e->link = cmd;
    push(trigger_slot(rec->position), e);
}

void init_ct() {
    // Larger than the runtime's 16 bytes so that a long value is cut here,
    // terminated, and never read past its end.
    char domain[sizeof Cmd_table.domain];
    if (!runtime_value("KSDOMAIN", domain, sizeof domain)) fm_exit("NODOMAIN");
    char user[NODE_MAX];
    if (!runtime_value("KSUSER", user, sizeof user)) fm_exit("NOUSER");
    ks_copy(Cmd_table.domain, domain);
    ks_copy(Cmd_table.user, user);

    char rel[sizeof domain + 16];
    std::snprintf(rel, sizeof rel, "%s/%s", domain, "ct/ksfm.ct");
    ct_handle h;
    std::memset(&h, 0, sizeof h);
    if (ct_open(&h, Task.app_dir, rel) != 0) {
        TRACE(1, "Error opening ct\n");
        fm_exit("NOCT");
    }
    // fm_exit does not come back: the archive is closed before it.
    int n = static_cast<int>(h.table_count);
    if (n <= 0) {
        ct_close(&h);
        fm_exit("EMPTYCT");
    }
    // A count the index does not hold is a damaged archive: refused before
    // anything is allocated for it (and twice the count fits an int).
    if (n > INT_MAX / 2 || ct_select(&h, static_cast<uint32_t>(n - 1)) != 0) {
        ct_close(&h);
        fm_exit("READCT");
    }
    Cmd_table.capacity = 2 * n;
    Cmd_table.triggers = static_cast<tag_ref*>(fm_alloc(sizeof(tag_ref) * Cmd_table.capacity));
    Cmd_table.chains = static_cast<cmd_entry**>(fm_alloc(sizeof(cmd_entry*) * Cmd_table.capacity));
    Cmd_table.count = 0;
    for (int i = 0; i < n; ++i) {
        if (const char* fatal = load_table(&h, i)) {
            ct_close(&h);
            fm_exit(fatal);
        }
    }
    ct_close(&h);
}

void cmd_table_reset() {
    // Entries live as long as the task; only tests give them back.  Every
    // entry is in exactly one chain.
    for (int i = 0; i < Cmd_table.count; ++i) {
        for (cmd_entry* e = Cmd_table.chains[i]; e;) {
            cmd_entry* next = e->next;
            std::free(e->line_tags);
            std::free(e);
            e = next;
        }
    }
    std::free(Cmd_table.triggers);
    std::free(Cmd_table.chains);
    Cmd_table = cmd_table{};
}

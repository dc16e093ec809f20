// show_lines and show_cmd: copy a window of a DIR or TYPE output file into
// the command's line tags, starting at the line the position tag names.
#include "task/task.h"

#include "support/support.h"

#include <cstring>

// Seeks the output file kept for the entry's archive index to the given line, then reads one file
// line per line tag. A tag that is not of message type, or whose type cannot be read, is skipped,
// but its file line is still consumed.
int show_lines(cmd_entry* entry, int position) {
    if (!entry->line_tags || entry->line_count <= 0) return CMD_NO_LINES;
    if (entry->record.code != CMD_DIR && entry->record.code != CMD_TYPE) return CMD_NO_LINES;
    (void)tf_seek(entry->index, position);
    int result = CMD_DONE;
    for (int k = 0; k < entry->line_count; ++k) {
        const char* line = tf_gets();
        // For example, with three line tags and two lines left after the position, the third tag
        // gets an empty text and the result is CMD_PAST_END.
        if (!line) result = CMD_PAST_END;
        int16_t type = -1;
        if (kernel_tag_info(&entry->line_tags[k], 1, &type, 0) != 0 || type != TT_MESSAGE) continue;
        msg_value v;
        v.text = const_cast<char*>(line ? line : "");
        v.capacity = FM_MSG_CAPACITY;
        v.length = static_cast<uint16_t>(std::strlen(v.text));
        (void)kernel_write(Task.id, &entry->line_tags[k], 1, &v);
    }
    return result;
}

int show_cmd(cmd_entry* entry) {
    int16_t position = 0;
    const tag_ref& pos = entry->record.position;
    int16_t type = -1;
    if (tag_present(pos) && kernel_tag_info(&pos, 1, &type, 0) == 0 && type == TT_ANALOG) {
        if (ks_read(Task.id, &pos, 1, &position) != 0) {
            TRACE(1, "ERROR:  ks_read of scroll tag failed, ks_errno = %d\n", ks_errno(Task.id));
            position = 0;
        }
    }
    return show_lines(entry, position);
}

// l_print: hands every plain file matching a pattern to the spooler task,
// one request per file, and the walk over those files (first_file,
// next_file, set_file_part) that the remote print shares.
#include "localops/localops.h"

#include "platform/base/base.h"
#include "support/support.h"
#include "task/task.h"

#include <cstring>

namespace {

// Closes a walk that stopped before its end.
struct walk_guard {
    find_state* search = nullptr;
    ~walk_guard() { find_close(search); }
};

// The current entry as a full path, when it is a plain file that fits.
bool take_entry(char* path, const find_state* fs) {
    return is_plain_file(fs) && set_file_part(path, LOP_PATH_MAX, fs) == 0;
}

}  // namespace

int set_file_part(char* path, size_t size, const find_state* fs) {
    char* part = std::strrchr(path, '/');
    if (!part) part = std::strrchr(path, ':');
    part = part ? part + 1 : path;
    size_t room = size - static_cast<size_t>(part - path);
    if (std::strlen(fs->name) >= room) return -1;
    ks_strlcpy(part, fs->name, room);
    return 0;
}

char* first_file(char* path, char* pattern, find_state** search) {
    if (!path || !pattern || !search) return nullptr;
    for (char* p = pattern; *p; ++p)
        if (*p == '\\') *p = '/';
    *search = find_first(pattern);
    if (!*search) return nullptr;
    ks_strlcpy(path, pattern, LOP_PATH_MAX);
    if (take_entry(path, *search)) return path;
    return next_file(path, search);
}

char* next_file(char* path, find_state** search) {
    if (!search || !*search) return nullptr;
    for (;;) {
        if (find_next(*search) != 0) {
            find_close(*search);
            *search = nullptr;
            return nullptr;
        }
        if (take_entry(path, *search)) return path;
    }
}

int l_print(const char* printer, char* pattern) {
    char path[LOP_PATH_MAX];
    walk_guard walk;
    if (!first_file(path, pattern, &walk.search)) {
        fm_error(msg_text("FILENF"), pattern);
        return LOP_CANTOPEN;
    }
    do {
        int rc = spool_request(Task.id, printer, path, 0);
        if (rc != SPOOL_OK) {
            TRACE(3, "spool_request for <%s> returned %d\n", path, rc);
            fm_error(msg_text("NOPRINT"), path);
            return LOP_CANTOPEN;
        }
    } while (next_file(path, &walk.search));
    return LOP_OK;
}

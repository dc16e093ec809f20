// Directory search as on Windows: the last component of the pattern
// matched regardless of case, "." and ".." first except in a drive root,
// entries sorted regardless of case.  The directory is read whole at the
// start, so files created meanwhile do not disturb the walk.
#include "platform/files/files.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <new>
#include <vector>

#include "platform/base/base.h"

using namespace files_internal;

struct files_search {
    std::vector<files_entry> entries;
    size_t next;
};

static char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

int files_wild_match(const char* pattern, const char* name) {
    if (std::strcmp(pattern, "*.*") == 0) return 1;
    // Iterative match with one remembered star: linear in practice.
    const char* p = pattern;
    const char* n = name;
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*n) {
        if (*p == '*') {
            star = p++;
            resume = n;
        } else if (*p == '?' || (*p && lower(*p) == lower(*n))) {
            ++p;
            ++n;
        } else if (star) {
            p = star + 1;
            n = ++resume;
        } else {
            return 0;
        }
    }
    while (*p == '*') ++p;
    return *p == '\0' ? 1 : 0;
}

static bool wild(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

// A drive root has no "." and "..": the host directory of the pattern's
// drive (or of any drive, or "/", for a pattern without one).
static bool is_drive_root(const char* host_dir, const char* pattern) {
    char real[PATH_MAX];
    if (!realpath(host_dir, real)) return false;
    if (std::strcmp(real, "/") == 0) return true;
    for (char l = 'A'; l <= 'Z'; ++l) {
        if (has_drive(pattern) && lower(pattern[0]) != lower(l)) continue;
        host_buf d;
        bool listed;
        drive_host_dir(l, &d, &listed);
        char droot[PATH_MAX];
        if (realpath(d.s, droot) && std::strcmp(real, droot) == 0) return true;
    }
    return false;
}

static int read_directory(const char* host_dir, const char* pattern, const char* name_pat, files_search* s) {
    if (sys_fault_hit("opendir")) return files_error_code(errno);
    DIR* d = opendir(host_dir);
    if (!d) return files_error_code(errno);
    host_buf full;
    bool root = is_drive_root(host_dir, pattern);
    while (struct dirent* e = readdir(d)) {
        bool dot = std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0;
        if (dot && root) continue;
        if (!files_wild_match(name_pat, e->d_name)) continue;
        full.clear();
        full.add(host_dir);
        full.add_component(e->d_name);
        files_entry fe;
        if (full.cut || entry_of(full.s, e->d_name, &fe) != FL_OK) continue;  // vanished meanwhile
        s->entries.push_back(fe);
    }
    closedir(d);
    // "." and ".." first, as Windows gives them; the rest in name order.
    std::sort(s->entries.begin(), s->entries.end(), [](const files_entry& a, const files_entry& b) {
        int da = std::strcmp(a.name, ".") == 0 ? 0 : std::strcmp(a.name, "..") == 0 ? 1 : 2;
        int db = std::strcmp(b.name, ".") == 0 ? 0 : std::strcmp(b.name, "..") == 0 ? 1 : 2;
        if (da != db) return da < db;
        return name_order(a.name, b.name) < 0;
    });
    return s->entries.empty() ? FL_NOTFOUND : FL_OK;
}

int files_find_first(const char* pattern, files_search** search, files_entry* first) {
    *search = nullptr;
    if (!pattern || !*pattern) return FL_BADARG;
    if (files_is_remote(pattern)) return FL_REMOTE;
    // The directory part ends at the last separator (or the drive's colon).
    size_t len = std::strlen(pattern);
    size_t cut = has_drive(pattern) ? 2 : 0;
    for (size_t i = len; i > cut; --i)
        if (is_sep(pattern[i - 1])) {
            cut = i;
            break;
        }
    std::string_view name(pattern + cut, len - cut);
    if (name.empty()) return FL_NOTFOUND;
    files_search* s = new (std::nothrow) files_search{};
    if (!s) return FL_NOMEM;
    int rc;
    if (!wild(name)) {
        files_entry fe;
        rc = files_stat(pattern, &fe);
        if (rc == FL_OK) s->entries.push_back(fe);
    } else {
        char dirpart[FILES_HOST_MAX];
        ks_strlcpy(dirpart, std::string_view(pattern, cut), sizeof dirpart);
        host_buf h;
        rc = cut == 0 ? (h.clear(), h.add("."), FL_OK) : map_path(dirpart, &h);
        char name_pat[FILES_NAME_MAX];
        if (rc == FL_OK && ks_copy(name_pat, name) >= sizeof name_pat) rc = FL_NOTFOUND;
        if (rc == FL_OK) rc = read_directory(h.s, pattern, name_pat, s);
    }
    if (rc != FL_OK) {
        delete s;
        return rc == FL_NOTDIR ? FL_NOTFOUND : rc;
    }
    *first = s->entries[0];
    s->next = 1;
    *search = s;
    return FL_OK;
}

int files_find_next(files_search* search, files_entry* next) {
    if (!search || search->next >= search->entries.size()) return FL_NOMORE;
    *next = search->entries[search->next++];
    return FL_OK;
}

void files_find_close(files_search* search) { delete search; }

// Mapping of system (Windows) paths to host paths: the drive table of
// KSDRIVES, the letter case of each component resolved against the disk,
// and the current directory told back in Windows form.
#include "platform/files/files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/base.h"

using namespace files_internal;

void files_internal::host_buf::add(std::string_view t) {
    size_t room = sizeof s - 1 - n;
    if (t.size() > room) {
        cut = true;
        t = t.substr(0, room);
    }
    std::memcpy(s + n, t.data(), t.size());
    n += t.size();
    s[n] = '\0';
}

void files_internal::host_buf::add_component(std::string_view name) {
    if (n > 0 && s[n - 1] != '/') add("/");
    add(name);
}

static char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool files_internal::name_equal_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

int files_internal::name_order(const char* a, const char* b) {
    for (size_t i = 0;; ++i) {
        char x = lower(a[i]), y = lower(b[i]);
        if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y) ? -1 : 1;
        if (x == '\0') break;
    }
    return std::strcmp(a, b);
}

void files_internal::drive_host_dir(char letter, host_buf* out, bool* listed) {
    out->clear();
    *listed = false;
    char want = lower(letter);
    const char* map = std::getenv("KSDRIVES");
    while (map && *map) {
        const char* end = map + std::strcspn(map, ",;");
        std::string_view item(map, static_cast<size_t>(end - map));
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        if (item.size() >= 2 && item[1] == '=' && lower(item[0]) == want) {
            std::string_view dir = item.substr(2);
            while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
            if (!dir.empty()) {
                out->add(dir);
                *listed = true;
                return;
            }
        }
        map = *end ? end + 1 : end;
    }
    out->add("/");
}

int files_is_remote(const char* path) {
    return path && is_sep(path[0]) && is_sep(path[1]) ? 1 : 0;
}

// The name under dir that equals comp regardless of case; the first in
// sorted order among several.  false when there is none.
static bool find_nocase(const char* dir, std::string_view comp, char* found, size_t size) {
    DIR* d = opendir(*dir ? dir : ".");
    if (!d) return false;
    bool any = false;
    while (struct dirent* e = readdir(d)) {
        if (!name_equal_nocase(e->d_name, comp)) continue;
        if (!any || std::strcmp(e->d_name, found) < 0) {
            ks_strlcpy(found, e->d_name, size);
            any = true;
        }
    }
    closedir(d);
    return any;
}

int files_internal::map_path(const char* path, host_buf* out) {
    out->clear();
    if (!path || !*path) return FL_BADARG;
    if (files_is_remote(path)) return FL_REMOTE;
    const char* rest = path;
    if (has_drive(path)) {
        bool listed;
        drive_host_dir(path[0], out, &listed);
        rest = path + 2;
    } else if (is_sep(path[0])) {
        out->add("/");
    }
    // As on Windows, "." and ".." are taken by their text: ".." drops the
    // level before it and stays at the root of a drive.  Components
    // resolve while each exists; after the first that does not, the rest
    // keep their spelling (they are about to be created).
    bool rooted = out->n > 0;
    size_t marks[FILES_HOST_MAX / 2];  // where each level starts
    bool ups[FILES_HOST_MAX / 2];      // the level is a ".." kept
    size_t depth = 0;
    bool resolving = true;
    while (*rest) {
        while (is_sep(*rest)) ++rest;
        if (!*rest) break;
        size_t len = std::strcspn(rest, "\\/");
        std::string_view comp(rest, len);
        rest += len;
        if (comp == ".") continue;
        if (comp == "..") {
            if (depth > 0 && !ups[depth - 1]) {
                out->n = marks[--depth];
                out->s[out->n] = '\0';
                resolving = true;
                continue;
            }
            if (rooted) continue;
        }
        size_t mark = out->n;
        if (depth == sizeof marks / sizeof marks[0]) return FL_TOOLONG;
        marks[depth] = mark;
        ups[depth++] = comp == "..";
        out->add_component(comp);
        if (!resolving || comp == "..") continue;
        struct stat st;
        if (lstat(out->s, &st) == 0) continue;
        if (errno != ENOENT) {
            resolving = false;
            continue;
        }
        char parent[FILES_HOST_MAX];
        ks_strlcpy(parent, std::string_view(out->s, mark), sizeof parent);
        char found[FILES_NAME_MAX];
        if (find_nocase(parent, comp, found, sizeof found)) {
            out->n = mark;
            out->s[mark] = '\0';
            out->add_component(found);
        } else {
            resolving = false;
        }
    }
    // A trailing separator says "directory": keep it for the host too.
    size_t plen = std::strlen(path);
    if (plen > 0 && is_sep(path[plen - 1]) && out->n > 0 && out->s[out->n - 1] != '/') out->add("/");
    if (out->n == 0) out->add(".");
    return out->cut ? FL_TOOLONG : FL_OK;
}

int files_host_path(const char* path, char* out, size_t size) {
    host_buf h;
    int rc = map_path(path, &h);
    if (rc != FL_OK) {
        if (size > 0) out[0] = '\0';
        return rc;
    }
    if (ks_strlcpy(out, std::string_view(h.s, h.n), size) >= size) return FL_TOOLONG;
    return FL_OK;
}

int files_getcwd(char* out, size_t size) {
    if (size > 0) out[0] = '\0';
    if (sys_fault_hit("getcwd")) return files_error_code(errno);
    char cwd[FILES_HOST_MAX];
    if (!getcwd(cwd, sizeof cwd)) return files_error_code(errno);
    // The listed drive whose directory holds cwd, the longest such.
    char best = 0;
    size_t best_len = 0;
    for (char l = 'A'; l <= 'Z'; ++l) {
        host_buf d;
        bool listed;
        drive_host_dir(l, &d, &listed);
        if (!listed) continue;
        size_t n = d.n;
        bool inside = std::strncmp(cwd, d.s, n) == 0 &&
                      (cwd[n] == '\0' || cwd[n] == '/' || (n == 1 && d.s[0] == '/'));
        if (inside && (best == 0 || n > best_len)) {
            best = l;
            best_len = n;
        }
    }
    const char* rest = cwd;
    if (best) {
        rest = cwd + (best_len == 1 ? 0 : best_len);
    } else {
        // A letter not listed maps to "/": prefer C, as a Windows node would.
        static const char order[] = "CDEFGHIJKLMNOPQRSTUVWXYZAB";
        for (const char* l = order; *l && !best; ++l) {
            host_buf d;
            bool listed;
            drive_host_dir(*l, &d, &listed);
            if (!listed) best = *l;
        }
        if (!best) return FL_NOTFOUND;
    }
    host_buf w;
    w.clear();
    char head[3] = {best, ':', '\0'};
    w.add(head);
    if (*rest == '\0') w.add("\\");
    for (const char* p = rest; *p; ++p) w.add(*p == '/' ? std::string_view("\\") : std::string_view(p, 1));
    if (w.cut || ks_strlcpy(out, std::string_view(w.s, w.n), size) >= size) {
        if (size > 0) out[0] = '\0';
        return FL_TOOLONG;
    }
    return FL_OK;
}

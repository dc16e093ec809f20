// Changing one part of a path record: ks_path_add_dir (one level down or
// up), ks_path_set_file and ks_path_set_ext.
#include "support/support.h"

#include <cstring>

#include "platform/base/base.h"

namespace {

bool is_up(const char* s) { return std::strcmp(s, "..") == 0 || std::strcmp(s, "[-]") == 0; }
bool is_here(const char* s) { return std::strcmp(s, ".") == 0 || std::strcmp(s, "[]") == 0; }

// Appends to a NUL-terminated text in a field of size n, cutting.
void append(char* field, size_t n, std::string_view s) {
    size_t len = std::strlen(field);
    if (len + 1 < n) ks_strlcpy(field + len, s, n - len);
}

// One level up.  A trailing "/" is no level; the parent of a relative
// single name is the current directory (empty), and the parent of the
// current directory or of a ".." is one ".." more.
void go_up(char* dir, size_t n) {
    size_t len = std::strlen(dir);
    while (len > 1 && dir[len - 1] == '/') dir[--len] = '\0';
    if (len == 0) {
        ks_strlcpy(dir, "..", n);
        return;
    }
    char* last = std::strrchr(dir, '/');
    const char* comp = last ? last + 1 : dir;
    if (std::strcmp(comp, "..") == 0)
        append(dir, n, "/..");
    else if (!last)
        dir[0] = '\0';
    else if (last == dir)
        dir[1] = '\0';
    else
        *last = '\0';
}

}  // namespace

norm_path* ks_path_add_dir(norm_path* np, const char* name) {
    if (!path_live(np)) return nullptr;
    char nm[256];  // at most 255 characters
    ks_expand_env(name ? name : "", nm, sizeof nm);
    if (is_up(nm)) {
        go_up(np->dir, sizeof np->dir);
    } else if (!is_here(nm)) {
        // Also on an empty dir, which then becomes absolute.
        size_t len = std::strlen(np->dir);
        if (len == 0 || np->dir[len - 1] != '/') append(np->dir, sizeof np->dir, "/");
        append(np->dir, sizeof np->dir, nm);
    }
    np->type = NORM_PATH_UNKNOWN;
    return np;
}

norm_path* ks_path_set_file(norm_path* np, const char* name) {
    if (!path_live(np)) return nullptr;
    ks_expand_env(name ? name : "", np->file, sizeof np->file);
    np->type = NORM_PATH_UNKNOWN;
    return np;
}

static void replace_ext(char* text, size_t n, const char* ext) {
    if (!text[0]) return;
    char* dot = std::strrchr(text, '.');
    size_t at = dot ? static_cast<size_t>(dot - text) : std::strlen(text);
    text[at] = '\0';
    if (*ext) {
        append(text, n, ".");
        append(text, n, ext);
    }
}

norm_path* ks_path_set_ext(norm_path* np, const char* ext) {
    if (!path_live(np)) return nullptr;
    const char* e = ext ? ext : "";
    if (*e == '.') ++e;
    replace_ext(np->file, sizeof np->file, e);
    replace_ext(np->wild, sizeof np->wild, e);
    np->type = NORM_PATH_UNKNOWN;
    return np;
}

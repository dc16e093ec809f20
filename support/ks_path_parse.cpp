// The path notations: the plain one (Windows and network paths, "node!"
// prefixes, "@node" suffixes) and the bracketed directory lists
// ("NODE::DEV:[DIR.SUB]FILE"), and the split of the file off the dir.
#include "support/support.h"

#include <algorithm>
#include <cstring>

#include "platform/base/base.h"

namespace {

bool is_sep(char c) { return c == '\\' || c == '/'; }

// The node of the "\\node" and "a!b!" forms keeps at most 62 characters.
constexpr size_t NODE_PREFIX_MAX = 62;

std::string_view upto(std::string_view s, size_t n) { return s.substr(0, n < s.size() ? n : s.size()); }

// Output of the bracketed parser: at most 255 characters, and whether the
// last character written was "/".
struct dir_writer {
    char* dir;
    size_t n;
    bool last_slash;
    void put(char c) {
        if (n < 255) dir[n++] = c;
        last_slash = c == '/';
    }
    void slash() {
        if (!last_slash) put('/');
    }
};

}  // namespace

void path_split_file(norm_path* np) {
    char* slash = std::strrchr(np->dir, '/');
    if (!slash) {
        ks_copy(np->file, np->dir);
        np->dir[0] = '\0';
    } else if (slash == np->dir) {
        ks_copy(np->file, slash + 1);
        np->dir[1] = '\0';
    } else {
        ks_copy(np->file, slash + 1);
        *slash = '\0';
    }
}

void path_parse_plain(norm_path* np, const char* text, bool split_file) {
    std::string_view t(text);
    std::string_view path;
    if (t.size() >= 2 && is_sep(t[0]) && is_sep(t[1])) {
        std::string_view rest = t.substr(2);
        size_t end = rest.find_first_of("\\/");
        if (end == std::string_view::npos) end = rest.size();
        ks_copy(np->node, upto(rest, std::min(end, NODE_PREFIX_MAX)));
        path = rest.substr(end);
        // "\\node\C:\dir": the drive letter stays at the front of the dir.
        if (path.find(':') != std::string_view::npos) path.remove_prefix(1);
    } else if (size_t bang = t.rfind('!'); bang != std::string_view::npos) {
        ks_copy(np->node, upto(t, std::min(bang, NODE_PREFIX_MAX)));
        for (char* c = np->node; *c; ++c)
            if (*c == '!') *c = '.';
        path = t.substr(bang + 1);
    } else if (size_t colon = t.find(':'); colon != std::string_view::npos) {
        ks_copy(np->device, t.substr(0, colon));
        path = t.substr(colon + 1);
    } else {
        path = t;
    }
    ks_copy(np->dir, path);
    for (char* c = np->dir; *c; ++c)
        if (*c == '\\') *c = '/';
    if (split_file)
        path_split_file(np);
    else
        np->file[0] = '\0';
    // "name@node": the node follows the name.
    char* name = split_file ? np->file : np->dir;
    if (char* at = std::strchr(name, '@')) {
        *at = '\0';
        ks_copy(np->node, at + 1);
    }
}

void path_parse_bracketed(norm_path* np, const char* text, bool split_file) {
    const char* s = text;
    const char* colon = std::strchr(s, ':');
    if (colon && colon[1] == ':') {
        ks_copy(np->node, std::string_view(s, static_cast<size_t>(colon - s)));
        s = colon + 2;
    }
    colon = std::strchr(s, ':');
    if (colon) {
        ks_copy(np->device, std::string_view(s, static_cast<size_t>(colon - s)));
        s = colon + 1;
    }
    dir_writer w{np->dir, 0, false};
    int depth = 0;
    for (; *s; ++s) {
        char c = *s;
        if (c == '[' || c == '<') {
            if (s[1] == ']') {          // an empty list
                ++s;
            } else if (s[1] == '.') {   // a relative list
                ++s;
                ++depth;
            } else {
                ++depth;
                w.slash();
            }
        } else if (c == ']' || c == '>') {
            if (depth > 0) {
                --depth;
                w.slash();
            }
        } else if (c == '.') {
            if (depth == 0)
                w.put('.');
            else
                w.slash();
        } else if (c == '/' || c == '\\') {
            w.slash();
        } else {
            w.put(c);
        }
    }
    np->dir[w.n] = '\0';
    if (split_file) path_split_file(np);
}

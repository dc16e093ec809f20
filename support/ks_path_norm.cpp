// ks_path_norm: a full path (directory and file) in any notation parsed
// into a record.
#include "support/support.h"

#include <cstring>

#include "platform/base/base.h"

// Parses text into a path record: a given record must carry NORM_PATH_MAGIC and is reset,
// otherwise a new one is allocated. Braced variables are expanded first; a '[' selects the
// bracketed parser, otherwise the plain one.
norm_path* ks_path_norm(norm_path* np, const char* text) {
    if (np) {
        if (np->magic != NORM_PATH_MAGIC) return nullptr;
        *np = norm_path{};
        np->type = NORM_PATH_UNKNOWN;
        np->magic = NORM_PATH_MAGIC;
    } else {
        np = ks_path_alloc();
        if (!np) return nullptr;
    }
    const char* t = text ? text : "";
    char work[512];
    if (std::strchr(t, '{')) t = ks_expand_env(t, work, sizeof work);
    if (std::strchr(t, '['))
        path_parse_bracketed(np, t, true);
    else
        path_parse_plain(np, t, true);
    if (std::strpbrk(np->file, "*?")) ks_copy(np->wild, np->file);
    return np;
}

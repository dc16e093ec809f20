// ks_path_set_dir (a text taken as a directory only) and ks_path_cwd (the
// current directory of the current drive).
#include "support/support.h"

#include <cstring>

#include "platform/base/base.h"
#include "platform/files/files.h"

norm_path* ks_path_cwd(norm_path* np) {
    bool mine = np == nullptr;
    if (mine) np = ks_path_alloc();
    if (!path_live(np)) return nullptr;
    char cwd[257];  // at most 256 characters
    if (files_getcwd(cwd, sizeof cwd) != FL_OK) cwd[0] = '\0';
    np->node[0] = np->file[0] = np->wild[0] = '\0';
    if (!cwd[0]) {
        // An empty relative dir is the current directory too.
        np->dir[0] = '\0';
        np->type = NORM_PATH_UNKNOWN;
        return np;
    }
    return ks_path_set_dir(np, cwd);
}

norm_path* ks_path_set_dir(norm_path* np, const char* text) {
    if (!np) np = ks_path_alloc();
    if (!path_live(np)) return nullptr;
    const char* t = text ? text : "";
    if (std::strcmp(t, ".") == 0 || std::strcmp(t, "[]") == 0) return ks_path_cwd(np);
    if (std::strcmp(t, "..") == 0 || std::strcmp(t, "[-]") == 0) return ks_path_add_dir(ks_path_cwd(np), "..");
    char work[512];
    if (std::strchr(t, '{')) t = ks_expand_env(t, work, sizeof work);
    // Parse into a scratch record: node and device change only when the
    // text names them.
    norm_path part{};
    part.magic = NORM_PATH_MAGIC;
    bool bracketed = std::strchr(t, '[') != nullptr;
    if (bracketed)
        path_parse_bracketed(&part, t, false);
    else
        path_parse_plain(&part, t, false);
    if (part.node[0]) ks_copy(np->node, part.node);
    if (part.device[0]) ks_copy(np->device, part.device);
    ks_copy(np->dir, part.dir);
    if (!bracketed) np->file[0] = '\0';
    np->type = NORM_PATH_UNKNOWN;
    return np;
}

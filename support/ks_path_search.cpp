// ks_path_search: the first directory of a list (KSPATH by default) under
// which a relative path exists.
#include "support/support.h"

#include <cstdlib>
#include <cstring>

#include "platform/base/base.h"

// A relative element (no node, no device, no leading "/") is taken below
// the current directory: merged as it stands, a relative directory would
// be replaced by the relative path instead of holding it.
static void complete_relative(norm_path* cand, const char* element) {
    norm_path_ptr named(ks_path_set_dir(nullptr, element));
    if (!named || named->node[0] || named->device[0] || named->dir[0] == '/') return;
    norm_path_ptr cwd(ks_path_cwd(nullptr));
    if (!cwd || cwd->dir[0] != '/') return;
    norm_path_ptr sub(ks_path_alloc());
    if (!sub) return;
    ks_copy(sub->dir, cand->dir);
    ks_path_merge(cwd.get(), sub.get());
    ks_copy(cand->dir, cwd->dir);
    ks_copy(cand->device, cwd->device);
}

norm_path* ks_path_search(const char* list, const char* rel) {
    char lst[512];  // at most 511 characters
    const char* src = list ? list : std::getenv("KSPATH");
    ks_copy(lst, src ? src : "");
    for (size_t n = std::strlen(lst); n > 0 && lst[n - 1] == ' '; --n) lst[n - 1] = '\0';

    norm_path_ptr relp(ks_path_norm(nullptr, rel));
    norm_path_ptr cand(ks_path_alloc());
    if (!relp || !cand) return nullptr;
    // One record for every element: an element that names no node or
    // device keeps those of the element before.
    const char* p = lst;
    for (;;) {
        // An element ends at the next comma; with none left, at a semicolon.
        const char* end = std::strchr(p, ',');
        if (!end) end = std::strchr(p, ';');
        if (!end) end = p + std::strlen(p);
        char element[512];
        ks_copy(element, std::string_view(p, static_cast<size_t>(end - p)));
        if (!element[0]) {
            ks_path_cwd(cand.get());
        } else {
            ks_path_set_dir(cand.get(), element);
            complete_relative(cand.get(), element);
        }
        ks_path_merge(cand.get(), relp.get());
        if (ks_path_stat(cand.get()) != PATH_STAT_NONE) return cand.release();
        if (!*end) break;
        p = end + 1;
    }
    return nullptr;
}

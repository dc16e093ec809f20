// ks_path_merge: a (usually relative) source path laid over a destination.
#include "support/support.h"

#include <cstring>

#include "platform/base/base.h"

norm_path* ks_path_merge(norm_path* dst, const norm_path* src) {
    if (!path_live(dst) || !path_live(src)) return nullptr;
    if (src->node[0]) ks_copy(dst->node, src->node);
    if (src->device[0]) ks_copy(dst->device, src->device);
    if (src->dir[0] == '/' || dst->dir[0] != '/') {
        // An absolute source, or a destination that is not absolute
        // itself: the source's directory stands alone.
        ks_copy(dst->dir, src->dir);
    } else if (src->dir[0]) {
        size_t len = std::strlen(dst->dir);
        if (len + 1 < sizeof dst->dir) {
            if (dst->dir[len - 1] != '/') dst->dir[len++] = '/';
            ks_strlcpy(dst->dir + len, src->dir, sizeof dst->dir - len);
        }
    }
    ks_copy(dst->file, src->file);
    ks_copy(dst->wild, src->wild);
    ks_copy(dst->version, src->version);
    ks_copy(dst->verwild, src->verwild);
    dst->type = NORM_PATH_UNKNOWN;
    return dst;
}

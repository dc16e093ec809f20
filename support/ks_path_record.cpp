// Path records: allocation and release, and the system form (a Windows
// path built from node, device, dir and file).
#include "support/support.h"

#include <cstdlib>
#include <cstring>

#include "platform/base/base.h"

norm_path* ks_path_alloc() {
    auto* np = static_cast<norm_path*>(std::calloc(1, sizeof(norm_path)));
    if (!np) return nullptr;
    np->type = NORM_PATH_UNKNOWN;
    np->magic = NORM_PATH_MAGIC;
    return np;
}

void ks_path_free(norm_path* np) {
    if (!np) return;
    np->magic = 0;
    std::free(np);
}

namespace {

// Appends to a bounded buffer; keeps count of what did not fit.
struct sys_writer {
    char* buf;
    size_t size;
    size_t n;
    void put(char c) {
        if (n + 1 < size) buf[n] = c;
        ++n;
    }
    void put(std::string_view s) {
        for (char c : s) put(c);
    }
    void end() {
        if (size > 0) buf[n < size ? n : size - 1] = '\0';
    }
};

std::string_view field(const char* f, size_t n) { return std::string_view(f, ks_field_len(f, n)); }

}  // namespace

char* ks_path_sys(const norm_path* np, char* buf, size_t size) {
    if (!path_live(np)) return nullptr;
    std::string_view node = field(np->node, sizeof np->node);
    std::string_view device = field(np->device, sizeof np->device);
    std::string_view dir = field(np->dir, sizeof np->dir);
    std::string_view file = field(np->file, sizeof np->file);
    if (!buf) {
        size = node.size() + dir.size() + file.size() + 10;
        buf = static_cast<char*>(std::malloc(size));
        if (!buf) return nullptr;
    }
    sys_writer w{buf, size, 0};
    if (!node.empty()) {
        w.put("\\\\");
        w.put(node);
        // The node's name must end before the path goes on; a directory
        // that does not begin with "/" would run into it.
        if ((!dir.empty() && dir[0] != '/') || (dir.empty() && !file.empty())) w.put('\\');
    } else if (!device.empty()) {
        w.put(device[0]);
        w.put(':');
    }
    bool last_sep = false;
    for (char c : dir) {
        if (c == '/') {
            if (!last_sep) w.put('\\');
            last_sep = true;
        } else {
            w.put(c);
            last_sep = false;
        }
    }
    if (!dir.empty() && dir.back() != '/' && !file.empty()) w.put('\\');
    w.put(file);
    w.end();
    return buf;
}

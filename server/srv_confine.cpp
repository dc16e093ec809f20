// Confining the paths of clients to the drives this node exports.  A path
// is normalised with the path model, must name an exported drive (one that
// KSDRIVES lists), must not climb above that drive's root, and, once its
// symbolic links are resolved, must still lie in the drive's directory.
// Network forms, other nodes and paths without a drive are refused.
#include "server/ksfmserv.h"

#include "platform/base/base.h"

#include <cctype>
#include <cstring>

namespace {

// True when the directory text (separators "/") climbs above its start.
bool climbs_out(std::string_view dir, std::string_view file) {
    int depth = 0;
    auto step = [&depth](std::string_view comp) {
        if (comp == "..") return --depth >= 0;
        if (!comp.empty() && comp != ".") ++depth;
        return true;
    };
    while (!dir.empty()) {
        size_t end = dir.find('/');
        std::string_view comp = dir.substr(0, end);
        if (!step(comp)) return true;
        dir = end == std::string_view::npos ? std::string_view{} : dir.substr(end + 1);
    }
    return !step(file);
}

// True when host is root or lies below it.
bool inside(const char* root, const char* host) {
    size_t n = std::strlen(root);
    if (n == 1 && root[0] == '/') return host[0] == '/';
    return std::strncmp(host, root, n) == 0 && (host[n] == '\0' || host[n] == '/');
}

bool has_control(std::string_view text) {
    for (char ch : text)
        if (static_cast<unsigned char>(ch) < 0x20) return true;
    return false;
}

}  // namespace

int srv_confine(std::string_view text, srv_path* out) {
    *out = srv_path{};
    ks_strlcpy(out->sys, text, sizeof out->sys);   // for the log, also when refused
    if (text.empty() || text.size() >= PATH_SYS_MAX || has_control(text)) return ST_REFUSED;
    if (text.size() >= 2 && (text[0] == '\\' || text[0] == '/') && (text[1] == '\\' || text[1] == '/'))
        return ST_REFUSED;
    // Names of the server's environment are not the client's to expand.
    if (text.find('{') != std::string_view::npos) return ST_REFUSED;

    char raw[PATH_SYS_MAX];
    ks_strlcpy(raw, text, sizeof raw);
    norm_path_ptr np(ks_path_norm(nullptr, raw));
    if (!np || np->node[0]) return ST_REFUSED;
    if (std::strlen(np->device) != 1 || !std::isalpha(static_cast<unsigned char>(np->device[0])))
        return ST_REFUSED;
    if (climbs_out(np->dir, np->file)) return ST_REFUSED;
    if (!ks_path_sys(np.get(), out->sys, sizeof out->sys)) return ST_REFUSED;
    out->letter = static_cast<char>(std::toupper(static_cast<unsigned char>(np->device[0])));

    char root[FILES_HOST_MAX];
    if (files_drive_root(out->letter, root, sizeof root) != FL_OK) return ST_REFUSED;
    if (files_real_path(out->sys, out->host, sizeof out->host) != FL_OK) return ST_REFUSED;
    return inside(root, out->host) ? static_cast<int>(SRV_OK) : static_cast<int>(ST_REFUSED);
}

int srv_confine_entry(const srv_path& dir, const char* name, char* out, size_t size) {
    // dir.host ends in the pattern's last component: replace it by the name.
    const char* slash = std::strrchr(dir.host, '/');
    size_t keep = slash ? static_cast<size_t>(slash - dir.host) + 1 : 0;
    char full[FILES_HOST_MAX];
    ks_strlcpy(full, std::string_view(dir.host, keep), sizeof full);
    if (ks_strlcpy(full + keep, name, sizeof full - keep) >= sizeof full - keep) return ST_REFUSED;
    if (files_real_path(full, out, size) != FL_OK) return ST_REFUSED;
    char root[FILES_HOST_MAX];
    if (files_drive_root(dir.letter, root, sizeof root) != FL_OK) return ST_REFUSED;
    return inside(root, out) ? static_cast<int>(SRV_OK) : static_cast<int>(ST_REFUSED);
}

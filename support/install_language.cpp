// The installation language: the two letters that begin the first line
// of install/kslang.lst below the product root.
#include <cstdlib>
#include <memory>

#include "platform/base/base.h"
#include "support/support.h"

namespace {

struct file_close {
    void operator()(FILE* f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<FILE, file_close>;

constexpr size_t LANG_LINE_MAX = 128;  // the first line, 127 characters read

char Language[3];  // two letters and the terminator; each call overwrites

}  // namespace

const char* install_language() {
    // The root is used whole: a list of directories names no file.
    const char* root = std::getenv("KSPATH");
    if (!root) root = std::getenv("KSROOT");
    if (!root) return nullptr;

    char path[PATH_SYS_MAX];
    // A cut path would name some other file.
    if (ks_sprintf(path, sizeof path, "%s/install/kslang.lst", root) >= static_cast<int>(sizeof path))
        return nullptr;
    norm_path_ptr np(ks_path_norm(nullptr, path));
    if (!np) return nullptr;
    file_ptr f(ks_path_fopen(np.get(), "r"));
    if (!f) return nullptr;

    char line[LANG_LINE_MAX];
    if (std::fgets(line, sizeof line, f.get())) {
        // Two letters, fewer when the line is shorter.
        size_t n = 0;
        while (n < 2 && line[n] && line[n] != '\n' && line[n] != '\r') ++n;
        ks_strlcpy(Language, std::string_view(line, n), sizeof Language);
    }
    return Language;
}

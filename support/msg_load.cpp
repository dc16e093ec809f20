// Building the catalogue from message files: msg_init (the shared file,
// then the task's own) and msg_load (finding one file through the product
// root list and reading its entries).
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/base/base.h"
#include "support/msg_catalogue.h"
#include "support/support.h"

namespace {

constexpr size_t MSG_REL_MAX = 128;  // relative name "msg/en/x.txt", NUL included

struct file_close {
    void operator()(FILE* f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<FILE, file_close>;

// The list of product roots searched for message files.
const char* root_list() {
    const char* list = std::getenv("KSPATH");
    if (!list) list = std::getenv("KSROOT");
    return list ? list : "..";
}

// "msg/<language>/<file>[.txt]" in lower case.
void relative_name(char (&rel)[MSG_REL_MAX], const char* file_name, const char* language) {
    if (!language) {
        language = install_language();
        if (!language) language = "EN";
    }
    const char* ext = std::strchr(file_name, '.') ? "" : ".txt";
    ks_sprintf(rel, sizeof rel, "msg/%.128s/%.128s%s", language, file_name, ext);
    for (char* p = rel; *p; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
}

// The file below the first root that has it, else the file name as given
// with the extension txt, in the current directory.
norm_path_ptr find_file(const char* file_name, const char* rel) {
    norm_path_ptr np(ks_path_search(root_list(), rel));
    if (np) return np;
    np.reset(ks_path_norm(nullptr, file_name));
    if (np && !ks_path_set_ext(np.get(), "txt")) np.reset();
    return np;
}

}  // namespace

int msg_load(const char* file_name, const char* language) {
    char rel[MSG_REL_MAX];
    relative_name(rel, file_name, language);
    norm_path_ptr np = find_file(file_name, rel);
    if (!np) return -1;
    file_ptr f(ks_path_fopen(np.get(), "r"));
    if (!f) return -1;

    int count = 0;
    char line[MSG_LINE_MAX + 1];
    while (std::fgets(line, sizeof line, f.get())) {
        msg_entry entry;
        if (msg_parse_line(line, entry) != MSG_OK) continue;
        int added = 0;
        if (msg_insert(entry.key, entry.text, &added) != MSG_OK) return -1;
        count += added;
    }
    return count;
}

int msg_init(const char* task_name) {
    codepage_console_setup();
    msg_reset();
    int shared = msg_load("master", nullptr);
    int own = msg_load(task_name, nullptr);
    if (own < 0) return -1;
    return shared < 0 ? own : shared + own;
}

// Fuzz target: the path parsers.  The input holds up to three texts
// separated by newlines: a path, a directory and a name.  They go through
// ks_path_norm and the record edits, make_full_path into its 128-byte
// result, and fm_norm_path into a command's 126-byte field; every result
// must stay inside its field and terminated.
#include "fuzz/fuzz_util.h"

#include "platform/base/base.h"
#include "support/support.h"

#include <cstdlib>
#include <cstring>

namespace {

bool terminated(const char* field, size_t n) { return std::memchr(field, 0, n) != nullptr; }

void check_record(const norm_path* np) {
    FUZZ_CHECK(terminated(np->node, sizeof np->node));
    FUZZ_CHECK(terminated(np->device, sizeof np->device));
    FUZZ_CHECK(terminated(np->dir, sizeof np->dir));
    FUZZ_CHECK(terminated(np->file, sizeof np->file));
    FUZZ_CHECK(terminated(np->wild, sizeof np->wild));
}

// The system form into buffers of several sizes, and into one allocated.
void check_sys(const norm_path* np, size_t cut) {
    char big[PATH_SYS_MAX];
    FUZZ_CHECK(ks_path_sys(np, big, sizeof big) == big);
    size_t full = std::strlen(big);
    char small[PATH_SYS_MAX + 1];
    if (cut > 0 && cut <= sizeof small) {
        std::memset(small, 'x', sizeof small);
        FUZZ_CHECK(ks_path_sys(np, small, cut) == small);
        FUZZ_CHECK(std::strlen(small) < cut);
        FUZZ_CHECK(std::strncmp(small, big, std::strlen(small)) == 0);
        if (cut < sizeof small) FUZZ_CHECK(small[cut] == 'x');
    }
    char* own = ks_path_sys(np, nullptr, 0);
    FUZZ_CHECK(own != nullptr);
    if (full < sizeof big - 1) FUZZ_CHECK(std::strcmp(own, big) == 0);
    std::free(own);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool env = [] {
        // Braces name variables: one long value, one short, one missing.
        setenv("FZLONG", std::string(300, 'L').c_str(), 1);
        setenv("FZ", "d:\\x\\", 1);
        unsetenv("FZNONE");
        return true;
    }();
    (void)env;
    if (size == 0) return 0;
    size_t cut = data[0];
    std::vector<std::string> t = fz::split(data + 1, size - 1, '\n', 3);
    t.resize(3);
    const char* path = t[0].c_str();
    const char* dir = t[1].c_str();
    const char* name = t[2].c_str();

    norm_path_ptr a(ks_path_norm(nullptr, path));
    FUZZ_CHECK(a != nullptr);
    check_record(a.get());
    check_sys(a.get(), cut);

    norm_path_ptr b(ks_path_alloc());
    FUZZ_CHECK(ks_path_set_dir(b.get(), dir) == b.get());
    check_record(b.get());
    check_sys(b.get(), cut);
    if (ks_path_add_dir(b.get(), name)) check_record(b.get());
    if (ks_path_set_file(b.get(), name)) check_record(b.get());
    if (ks_path_set_ext(b.get(), name)) check_record(b.get());
    check_sys(b.get(), cut);
    FUZZ_CHECK(ks_path_merge(b.get(), a.get()) == b.get());
    check_record(b.get());
    check_sys(b.get(), cut);
    // The same record parsed again in place.
    FUZZ_CHECK(ks_path_norm(a.get(), name) == a.get());
    check_record(a.get());

    char full[128 + 1];
    full[128] = 'x';
    int rc = make_full_path(full, dir[0] ? dir : nullptr, path);
    FUZZ_CHECK(rc == 0 || rc == -1);
    FUZZ_CHECK(terminated(full, 128));
    FUZZ_CHECK(full[128] == 'x');

    char field[FM_PATH_FIELD + 1];
    field[FM_PATH_FIELD] = 'x';
    ks_strlcpy(field, t[0], FM_PATH_FIELD);
    std::string before = field;
    rc = fm_norm_path(field, FM_PATH_FIELD);
    FUZZ_CHECK(field[FM_PATH_FIELD] == 'x');
    FUZZ_CHECK(terminated(field, FM_PATH_FIELD));
    if (rc != 0) FUZZ_CHECK(before == field);
    return 0;
}

// Scratch directory, files and the tag database of the fuzz targets.
#include "fuzz/fuzz_util.h"

#include "platform/kernel/kernel.h"

#include <filesystem>
#include <unistd.h>

namespace fz {

namespace {

struct scratch {
    std::string path;
    scratch() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "ksfuzz.XXXXXX").string();
        // mkdtemp replaces the trailing six X's in place, so the string's own writable buffer is
        // passed; any failure ends the run, since no target can work without the directory.
        if (!mkdtemp(tmpl.data())) std::abort();
        path = tmpl;
    }
    // Removes the whole tree at static destruction, ignoring errors, so a run that ends normally
    // leaves nothing behind.
    ~scratch() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

}  // namespace

const std::string& scratch_dir() {
    // Built on the first call and shared by every later caller in the process, so all files of one
    // run land under a single directory.
    static scratch s;
    return s.path;
}

void write_file(const std::string& path, const void* data, size_t n) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (n > 0 && std::fwrite(data, 1, n, f) != n) std::abort();
    std::fclose(f);
}

void make_dirs(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
}

// Always returns at least one piece: an empty input gives one empty string. Once max pieces exist,
// separators stay as text, e.g. "a\nb\nc" with max 2 gives "a" and "b\nc".
std::vector<std::string> split(const uint8_t* data, size_t n, char sep, size_t max) {
    std::vector<std::string> out(1);
    for (size_t i = 0; i < n; ++i) {
        char c = static_cast<char>(data[i]);
        if (c == sep && out.size() < max) {
            out.emplace_back();
            continue;
        }
        out.back().push_back(c);
    }
    return out;
}

bool make_tag_db(const std::string& defs) {
    std::string db = scratch_dir() + "/fuzz.rtdb";
    char err[256] = "";
    if (kernel_db_create(db.c_str(), defs.c_str(), err, sizeof err) != 0) {
        std::fprintf(stderr, "tag database: %s\n", err);
        return false;
    }
    // KSRTDB is set before the reset and reopen.
    setenv("KSRTDB", db.c_str(), 1);
    kernel_db_reset();
    return kernel_db_open(db.c_str()) == KE_OK;
}

}  // namespace fz

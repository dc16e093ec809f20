// Helpers shared by the fuzz targets: a check that stops the run with a
// message (a broken promise is a finding even when nothing crashed), a
// scratch directory for the run, and small file and input helpers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#define FUZZ_CHECK(cond)                                                              \
    do {                                                                              \
        if (!(cond)) {                                                                \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                             \
        }                                                                             \
    } while (0)

namespace fz {

// A directory of its own for the whole run (removed at exit).
const std::string& scratch_dir();

void write_file(const std::string& path, const void* data, size_t n);
void make_dirs(const std::string& path);

// The input cut into at most max pieces at the separator; the last piece
// keeps the rest.
std::vector<std::string> split(const uint8_t* data, size_t n, char sep, size_t max);

// Reads the input front to back; past the end every value is 0.
struct reader {
    const uint8_t* p;
    size_t n;
    uint8_t byte() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    uint16_t u16() { return static_cast<uint16_t>(byte() | (byte() << 8)); }
    std::string_view rest() {
        std::string_view s(reinterpret_cast<const char*>(p), n);
        p += n;
        n = 0;
        return s;
    }
    std::string_view take(size_t k) {
        if (k > n) k = n;
        std::string_view s(reinterpret_cast<const char*>(p), k);
        p += k;
        n -= k;
        return s;
    }
};

// A tag database under the scratch directory from definitions, opened for
// this process (KSRTDB set).  False when it cannot be made.
bool make_tag_db(const std::string& defs);

}  // namespace fz

// Bounded copies into fixed-size text fields.
#include "platform/base/base.h"

#include <cstring>

size_t ks_strlcpy(char* dst, std::string_view src, size_t size) {
    if (size > 0) {
        // Leaves room for the NUL: "hello" with size 4 copies "hel" and returns 5, which tells the
        // caller the text was cut.
        size_t n = src.size() < size - 1 ? src.size() : size - 1;
        if (n > 0) std::memcpy(dst, src.data(), n);
        dst[n] = '\0';
    }
    return src.size();
}

size_t ks_field_len(const char* field, size_t n) {
    // A full field holds no NUL, so its length is n.
    const void* end = std::memchr(field, '\0', n);
    return end ? static_cast<size_t>(static_cast<const char*>(end) - field) : n;
}

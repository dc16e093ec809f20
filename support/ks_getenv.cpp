// Environment look-ups: ks_getenv (one variable into a caller's buffer)
// and ks_expand_env (variables named between braces in a text).
#include "support/support.h"

#include <cstdlib>
#include <cstring>

#include "platform/base/base.h"

char* ks_getenv(const char* name, char* buf, int size) {
    if (!name || !buf || size <= 0) return nullptr;
    const char* value = std::getenv(name);
    if (!value) return nullptr;
    size_t len = std::strlen(value);
    if (len >= static_cast<size_t>(size)) return nullptr;  // never a cut value
    std::memcpy(buf, value, len + 1);
    return buf;
}

char* ks_expand_env(const char* text, char* out, int size) {
    if (!out || size <= 0) return out;
    size_t cap = static_cast<size_t>(size);
    size_t o = 0;
    const char* p = text ? text : "";
    while (*p && cap - o > 1) {
        if (*p != '{') {
            out[o++] = *p++;
            continue;
        }
        ++p;
        const char* close = std::strchr(p, '}');
        size_t len = close ? static_cast<size_t>(close - p) : std::strlen(p);
        char name[129];  // at most 128 characters of a name are kept
        ks_strlcpy(name, std::string_view(p, len), sizeof name);
        // An unset variable, or one that does not fit, inserts nothing.
        if (name[0] && ks_getenv(name, out + o, static_cast<int>(cap - o - 1))) o += std::strlen(out + o);
        p += len;
        if (*p == '}') ++p;
    }
    out[o] = '\0';
    return out;
}

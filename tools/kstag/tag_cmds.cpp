// The tag commands of kstag: list, get, set and wait, with the text form
// of every value type.
#include "tools/kstag/kstag.h"

#include "platform/kernel/kernel.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A tag by name, or a failure line naming it.
int find(const char* name, tag_ref* ref, int16_t* type) {
    // A negative tag count is taken to mean the tag file could not be opened, and this is reported
    // before any name lookup; cmd_list relies on this when it calls find with null pointers.
    if (kernel_tag_count() < 0) {
        const char* path = std::getenv("KSRTDB");
        return kstag_fail("cannot open the tag file %s", path && *path ? path : "(KSRTDB is not set)");
    }
    if (kernel_find_tag(name, ref, type) != 0) return kstag_fail("no tag %s", name);
    return KSTAG_OK;
}

// Shortest text that reads back as the same double.
void float_text(double v, char* buf, size_t size) {
    // 15 significant digits are tried first; if they do not read back to the same value, 17 are
    // used. So 0.1 prints as "0.1", while 0.1 + 0.2 prints as "0.30000000000000004". NaN never
    // compares equal, so it is kept at the short form.
    std::snprintf(buf, size, "%.15g", v);
    if (std::strtod(buf, nullptr) != v && !std::isnan(v)) std::snprintf(buf, size, "%.17g", v);
}

// The value of one tag as text: integers in decimal, a message as stored.
int value_text(tag_ref ref, int16_t type, std::string& out) {
    // One buffer serves both as the message destination and as the float text.
    char buf[KS_MSG_MAX + 1];
    int r = KE_OK;
    out.clear();
    // TT_NONE and any unlisted type leave out empty and return KE_OK.
    switch (type) {
    case TT_DIGITAL:
    case TT_ANALOG: {
        int16_t v = 0;
        if ((r = ks_read(KS_TOOL, &ref, 1, &v)) == KE_OK) out = std::to_string(v);
        break;
    }
    case TT_LONG: {
        int32_t v = 0;
        if ((r = ks_read(KS_TOOL, &ref, 1, &v)) == KE_OK) out = std::to_string(v);
        break;
    }
    case TT_FLOAT: {
        double v = 0;
        if ((r = ks_read(KS_TOOL, &ref, 1, &v)) == KE_OK) {
            float_text(v, buf, sizeof buf);
            out = buf;
        }
        break;
    }
    case TT_MESSAGE: {
        msg_value m{buf, sizeof buf, 0};
        // out takes m.length bytes as the read reported them, not text up to a NUL.
        if ((r = ks_read(KS_TOOL, &ref, 1, &m)) == KE_OK) out.assign(buf, m.length);
        break;
    }
    default: break;  // no value
    }
    return r;
}

void print_line(const char* name, const std::string& value) {
    std::fputs(name, stdout);
    std::fputc('=', stdout);
    std::fwrite(value.data(), 1, value.size(), stdout);
    std::fputc('\n', stdout);
}

}  // namespace

int cmd_list(int, char**) {
    int n = kernel_tag_count();
    // Routed through find only for its failure message about the tag file.
    if (n < 0) return find("", nullptr, nullptr);
    for (int i = 0; i < n; ++i) {
        char name[KS_NAME_SIZE];
        tag_ref ref;
        int16_t type;
        std::string value;
        // Indices run up to the count read at the start, so a failing lookup is reported as the
        // file changing during the walk.
        if (kernel_tag_at(i, name, sizeof name, &ref, &type) != 0) return kstag_fail("tag file changed while listing");
        if (value_text(ref, type, value) != KE_OK) return kstag_fail("cannot read %s", name);
        char refs[16];
        std::snprintf(refs, sizeof refs, "%u:%u", ref.type, ref.index);
        // With no value, the reference is printed unpadded so the line has no trailing blanks;
        // otherwise it is padded to 11 columns before the value.
        if (value.empty()) std::printf("%-24s %-8s %s", name, kernel_type_name(type), refs);
        else std::printf("%-24s %-8s %-11s ", name, kernel_type_name(type), refs);
        std::fwrite(value.data(), 1, value.size(), stdout);
        std::fputc('\n', stdout);
    }
    return KSTAG_OK;
}

int cmd_get(int argc, char** argv) {
    // All names are checked first, so a bad name prints no partial answer.
    for (int i = 0; i < argc; ++i) {
        tag_ref ref;
        int16_t type;
        // A failing name is reported here by find, before anything is printed.
        if (int r = find(argv[i], &ref, &type)) return r;
    }
    for (int i = 0; i < argc; ++i) {
        tag_ref ref;
        int16_t type;
        std::string value;
        find(argv[i], &ref, &type);
        if (value_text(ref, type, value) != KE_OK) return kstag_fail("cannot read %s", argv[i]);
        print_line(argv[i], value);
    }
    return KSTAG_OK;
}

int cmd_set(int, char** argv) {
    const char* name = argv[0];
    const char* text = argv[1];
    tag_ref ref;
    int16_t type;
    if (int r = find(name, &ref, &type)) return r;
    int32_t i = 0;
    double f = 0;
    int r = KE_OK;
    // TT_NONE is refused before any parsing, so "set" on such a tag fails even when the text is a
    // valid number.
    if (type == TT_NONE) return kstag_fail("%s holds no value", name);
    if (type == TT_MESSAGE) {
        size_t len = std::strlen(text);
        if (len > KS_MSG_MAX) return kstag_fail("%s: a message holds at most %d bytes", name, KS_MSG_MAX);
        std::string copy(text);
        // The text is copied into a std::string so that a non-const pointer can be given to the
        // write; the size counts the NUL and the length does not, so "abc" gives size 4 and length
        // 3.
        msg_value m{copy.data(), static_cast<uint16_t>(len + 1), static_cast<uint16_t>(len)};
        r = kernel_write(KS_TOOL, &ref, 1, &m);
    } else if (kernel_parse_number(type, text, &i, &f) != KE_OK) {
        return kstag_fail("%s: '%s' does not fit the tag's type (%s)", name, text, kernel_type_name(type));
    } else if (type == TT_FLOAT) {
        r = kernel_write(KS_TOOL, &ref, 1, &f);
    } else if (type == TT_LONG) {
        r = kernel_write(KS_TOOL, &ref, 1, &i);
    } else {
        // Digital and analog tags are written as 16-bit values taken from the 32-bit parse result.
        int16_t v = static_cast<int16_t>(i);
        r = kernel_write(KS_TOOL, &ref, 1, &v);
    }
    if (r != KE_OK) return kstag_fail("cannot write %s (error %d)", name, r);
    return KSTAG_OK;
}

int cmd_wait(int argc, char** argv) {
    const char* name = argv[0];
    // With no SECS argument, -1 is passed to kernel_wait_write unchanged.
    int timeout_ms = -1;
    if (argc > 1) {
        char* end = nullptr;
        errno = 0;
        double secs = std::strtod(argv[1], &end);
        // This refuses empty text, trailing characters, range errors, negative values and NaN
        // (!(secs >= 0) is true for NaN), and anything above 24 days. 24 days is 2,073,600,000 ms,
        // below INT_MAX of 2,147,483,647, so the conversion below fits.
        if (!*argv[1] || *end || errno || !(secs >= 0) || secs > 86400.0 * 24)
            return kstag_fail("wait: '%s' is not a number of seconds", argv[1]);
        // Fractions of a millisecond are dropped, so "0.0015" waits 1 ms.
        timeout_ms = static_cast<int>(secs * 1000);
    }
    tag_ref ref;
    int16_t type;
    if (int r = find(name, &ref, &type)) return r;
    uint32_t count = 0;
    // The current write count is read before waiting and passed to kernel_wait_write as the
    // starting point the wait compares against.
    if (kernel_write_count(ref, &count) != KE_OK) return kstag_fail("cannot read %s", name);
    int r = kernel_wait_write(ref, count, timeout_ms);
    if (r == KE_TIMEOUT) {
        std::fprintf(stderr, "kstag: %s did not change within %s s\n", name, argv[1]);
        return KSTAG_TIMEOUT;
    }
    std::string value;
    // The value printed is read after the wait returns, so it is the tag's value at that moment.
    if (r != KE_OK || value_text(ref, type, value) != KE_OK) return kstag_fail("cannot wait for %s", name);
    print_line(name, value);
    return KSTAG_OK;
}

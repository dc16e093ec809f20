// Fuzz target: ks_tag_sprintf, format texts whose conversions read their
// values from tags.  A scratch tag database holds one tag of every type
// with values on the edges; the input gives the output size, how many
// tags of the array the call may use, their order, and the format.
#include "fuzz/fuzz_util.h"

#include "platform/kernel/kernel.h"
#include "support/support.h"

#include <cmath>
#include <cstring>
#include <string>

namespace {

constexpr int TAGS = 12;
tag_ref Tags[TAGS];

bool set_up() {
    std::string defs =
        "tag d0 digital 1\n"
        "tag a1 analog -32768\n"
        "tag f2 float\n"
        "tag m3 message\n"
        "tag l4 long -2147483648\n"
        "tag n5 none\n"
        "tag m6 message\n"
        "tag f7 float\n"
        "tag a8 analog 32767\n"
        "tag f9 float\n";
    if (!fz::make_tag_db(defs)) return false;
    const char* names[] = {"d0", "a1", "f2", "m3", "l4", "n5", "m6", "f7", "a8", "f9"};
    for (int i = 0; i < 10; ++i) {
        int16_t type = 0;
        if (kernel_find_tag(names[i], &Tags[i], &type) != 0) return false;
    }
    Tags[10] = NO_TAG;
    Tags[11] = tag_ref{TT_ANALOG, 60000};  // names no tag
    double f2 = 1.7976931348623157e308, f7 = std::nan(""), f9 = -4.9e-324;
    (void)kernel_write(KS_TOOL, &Tags[2], 1, &f2);
    (void)kernel_write(KS_TOOL, &Tags[7], 1, &f7);
    (void)kernel_write(KS_TOOL, &Tags[9], 1, &f9);
    std::string m3 = "%s%d%n %*.*f {x} \\\\node\\d";
    std::string m6(KS_MSG_MAX - 1, 'M');
    msg_value v3{m3.data(), static_cast<uint16_t>(m3.size() + 1), static_cast<uint16_t>(m3.size())};
    msg_value v6{m6.data(), static_cast<uint16_t>(m6.size() + 1), static_cast<uint16_t>(m6.size())};
    (void)kernel_write(KS_TOOL, &Tags[3], 1, &v3);
    (void)kernel_write(KS_TOOL, &Tags[6], 1, &v6);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = set_up();
    FUZZ_CHECK(ready);
    fz::reader r{data, size};
    size_t out_size = r.u16() % 1200;
    int count = r.byte() % (TAGS + 2) - 1;  // -1 ... TAGS
    uint8_t order = r.byte();
    std::string format(r.rest());

    tag_ref tags[TAGS];
    for (int i = 0; i < TAGS; ++i) tags[i] = Tags[(i + order) % TAGS];
    std::string out(out_size + 1, 'x');
    int n = ks_tag_sprintf(KS_TOOL, out_size, out.data(), format.c_str(), count < 0 ? nullptr : tags, count);
    FUZZ_CHECK(out[out_size] == 'x');
    if (out_size == 0) {
        FUZZ_CHECK(n == 0);
        return 0;
    }
    FUZZ_CHECK(n >= 0 && static_cast<size_t>(n) < out_size);
    FUZZ_CHECK(std::strlen(out.c_str()) == static_cast<size_t>(n));
    return 0;
}

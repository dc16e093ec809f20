// Fuzz target: the library's formatter with formats from the input and
// safe arguments.  The format is cut into pieces of one conversion each;
// each piece is formatted with exactly the arguments it takes (its '*'
// values, then the conversion's), chosen from values on the edges, into
// the size the input gives and into a large buffer: the small result must
// be the large one cut, with the same length returned.
#include "fuzz/fuzz_util.h"

#include "support/support.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

namespace {

const int Ints[] = {0, 1, -1, 42, 255, 65535, 'A', INT_MAX, INT_MIN, 1000000};
const long Longs[] = {0, -1, LONG_MAX, LONG_MIN, 0x1FFFFFFFFL, 4294967295L};
const int Stars[] = {0, 1, 5, 17, 100, 399, 400, 401, 5000, -1, -100, INT_MAX, INT_MIN};
const double Doubles[] = {0.0,     -0.0,     1.0,    -1.5,           0.1,      1e308,   DBL_MAX,
                          DBL_MIN, 4.9e-324, NAN,    -NAN,           INFINITY, -INFINITY, 9.9999999999,
                          0.5,     2.5,      1e-5,   1.2345678901234e17, 1e15,  999.9995};
const std::string Long_text(1000, 'T');
const char* const Texts[] = {"", "a", "hello world", Long_text.c_str()};

template <typename T, size_t N>
T pick(const T (&table)[N], unsigned k) {
    return table[k % N];
}

// ks_sprintf's own path (ks_sprintf is this wrapper around ks_vsprintf),
// without the compiler's check of a format that is not a literal.
int format_into(char* out, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = ks_vsprintf(out, size, format, args);
    va_end(args);
    return n;
}

enum class arg_kind { none, integer, long_integer, text, floating };

arg_kind kind_of(char conv, const fmt_spec& spec) {
    switch (conv) {
    case 'd': case 'i': case 'u': case 'o': case 'x': case 'X': case 'c':
        return spec.flags & FMT_LONG ? arg_kind::long_integer : arg_kind::integer;
    case 's':
        return arg_kind::text;
    case 'f': case 'e': case 'E': case 'g': case 'G':
        return arg_kind::floating;
    default:
        return arg_kind::none;
    }
}

// Formats one piece with its arguments into out.
int format_piece(char* out, size_t size, const char* piece, int stars, arg_kind kind, unsigned seed) {
    int w1 = pick(Stars, seed), w2 = pick(Stars, seed / 13 + 1);
    auto go = [&](auto... conv_arg) {
        switch (stars) {
        case 0: return format_into(out, size, piece, conv_arg...);
        case 1: return format_into(out, size, piece, w1, conv_arg...);
        default: return format_into(out, size, piece, w1, w2, conv_arg...);
        }
    };
    switch (kind) {
    case arg_kind::integer: return go(pick(Ints, seed / 7));
    case arg_kind::long_integer: return go(pick(Longs, seed / 7));
    case arg_kind::text: return go(pick(Texts, seed / 7));
    case arg_kind::floating: return go(pick(Doubles, seed / 7));
    case arg_kind::none: break;
    }
    return go();
}

void check_piece(const std::string& piece, int stars, arg_kind kind, unsigned seed, size_t size) {
    static char big[8192];
    static char small[1300];
    int n_big = format_piece(big, sizeof big, piece.c_str(), stars, kind, seed);
    FUZZ_CHECK(n_big >= 0);
    size_t len_big = std::strlen(big);
    FUZZ_CHECK(len_big < sizeof big && len_big <= static_cast<size_t>(n_big));
    if (static_cast<size_t>(n_big) < sizeof big) FUZZ_CHECK(len_big == static_cast<size_t>(n_big));

    std::memset(small, 'x', sizeof small);
    int n_small = format_piece(size ? small : nullptr, size, piece.c_str(), stars, kind, seed);
    FUZZ_CHECK(n_small == n_big);
    if (size == 0) return;
    FUZZ_CHECK(size >= sizeof small || small[size] == 'x');
    size_t len_small = std::strlen(small);
    FUZZ_CHECK(len_small < size);
    FUZZ_CHECK(len_small == (len_big < size - 1 ? len_big : size - 1));
    FUZZ_CHECK(std::memcmp(small, big, len_small) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fz::reader r{data, size};
    size_t out_size = r.u16() % 1300;
    unsigned seed = r.byte();
    std::string format(r.rest());
    format.resize(std::strlen(format.c_str()));

    // Cut after each conversion: literal text, then the conversion itself.
    size_t start = 0, i = 0;
    while (i < format.size()) {
        if (format[i] != '%') {
            ++i;
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == '%') {
            i += 2;
            continue;
        }
        fmt_spec spec;
        const char* conv = fmt_parse(format.c_str() + i + 1, spec);
        int stars = (spec.width == FMT_STAR) + (spec.precision == FMT_STAR);
        size_t end = static_cast<size_t>(conv - format.c_str()) + (*conv ? 1 : 0);
        check_piece(format.substr(start, end - start), stars, kind_of(*conv, spec), seed, out_size);
        seed = seed * 31 + 7;
        start = i = end;
    }
    if (start < format.size()) check_piece(format.substr(start), 0, arg_kind::none, seed, out_size);
    return 0;
}

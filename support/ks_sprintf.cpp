// The formatter's front: parsing of one conversion (flags, width, precision, letter), the
// conversion table walk over a format, and ks_sprintf / ks_vsprintf.
#include <climits>

#include "support/fmt_args.h"
#include "support/support.h"

namespace {

// Draws the next integer either from the caller's va_list or from the argument array. An exhausted
// array gives 0, and an array slot of a kind other than 'd' or 'c' gives 0 but is still consumed,
// so later conversions keep their positions.
int32_t next_int(fmt_args& args, bool is_long) {
    if (args.list) {
        // 'l' reads the long the caller passed; integers are 32-bit.
        if (is_long) return static_cast<int32_t>(va_arg(*args.list, long));
        return va_arg(*args.list, int);
    }
    if (args.next >= args.count) return 0;
    const fmt_arg& a = args.array[args.next++];
    return a.kind == 'd' || a.kind == 'c' ? a.i : 0;
}

// Same rule as next_int: only an 'f' slot yields its value; any other slot is consumed as 0.0.
double next_double(fmt_args& args) {
    if (args.list) return va_arg(*args.list, double);
    if (args.next >= args.count) return 0.0;
    const fmt_arg& a = args.array[args.next++];
    return a.kind == 'f' ? a.f : 0.0;
}

// A null text in the array becomes "". A pointer read from the va_list is returned as it is.
const char* next_text(fmt_args& args) {
    if (args.list) return va_arg(*args.list, const char*);
    if (args.next >= args.count) return "";
    const fmt_arg& a = args.array[args.next++];
    return a.kind == 's' && a.s ? a.s : "";
}

// Decimal digits, saturating instead of overflowing.
const char* parse_number(const char* p, int& value) {
    // Once v reaches INT_MAX / 10, later digits are skipped but still consumed. For example,
    // "99999999999" yields 999999999, and the pointer lands after all eleven digits.
    long v = 0;
    while (*p >= '0' && *p <= '9') {
        if (v < INT_MAX / 10) v = v * 10 + (*p - '0');
        ++p;
    }
    value = static_cast<int>(v);
    return p;
}

}  // namespace

// Parses what follows the '%', in a fixed order: one justify sign, a '0' pad, the width, '.' with
// the precision, then 'l'. It returns a pointer to the conversion letter. A '.' with no digits
// sets the precision to 0.
const char* fmt_parse(const char* format, fmt_spec& spec) {
    const char* p = format;
    spec.value = 0;
    spec.base = 0;
    spec.sign = 0;
    spec.flags = 0;
    spec.justify = ' ';
    if (*p == '-' || *p == '+') spec.justify = *p++;
    spec.pad = ' ';
    if (*p == '0') spec.pad = *p++;
    spec.width = FMT_NONE;
    if (*p == '*') {
        spec.width = FMT_STAR;
        ++p;
    } else if (*p >= '0' && *p <= '9') {
        p = parse_number(p, spec.width);
    }
    spec.precision = FMT_NONE;
    if (*p == '.') {
        ++p;
        if (*p == '*') {
            spec.precision = FMT_STAR;
            ++p;
        } else {
            p = parse_number(p, spec.precision);
        }
    }
    if (*p == 'l') {
        spec.flags |= FMT_LONG;
        ++p;
    }
    return p;
}

void fmt_format(fmt_out& out, const char* format, fmt_args& args) {
    const char* p = format;
    while (*p) {
        if (fmt_literal(out, p)) continue;
        fmt_spec spec;
        p = fmt_parse(p + 1, spec);
        // Star values are read before the conversion's own argument, width first; msg_format's
        // text_fits checks arguments in this same order.
        if (spec.width == FMT_STAR) spec.width = next_int(args, false);
        if (spec.precision == FMT_STAR) spec.precision = next_int(args, false);
        bool is_long = spec.flags & FMT_LONG;
        char conv = *p;
        switch (conv) {
        // Returning here keeps ++p from stepping past the terminator.
        case '\0':
            return;
        case 'd':
        case 'i':
        case 'u':
        case 'o':
        case 'x':
        case 'X':
            fmt_integer(out, spec, conv, next_int(args, is_long));
            break;
        case 'c': {
            // A NUL character gives an empty field, so no NUL reaches the output; padding still
            // applies.
            char c = static_cast<char>(next_int(args, is_long) & 0xFF);
            fmt_layout(out, std::string_view(&c, c ? 1 : 0), spec);
            break;
        }
        case 's':
            fmt_layout(out, next_text(args), spec);
            break;
        case 'f':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
            fmt_real(out, spec, conv, next_double(args));
            break;
        default:
            // Consumes no argument, so later conversions keep theirs.
            fmt_put(out, conv);  // not a conversion: written, no argument
            break;
        }
        ++p;
    }
}

int ks_vsprintf(char* out, size_t size, const char* format, va_list args) {
    fmt_out o;
    fmt_out_init(o, out, size);
    va_list copy;
    // fmt_args keeps a pointer to a va_list; a local copy gives an object whose address can be
    // taken whatever type va_list has.
    va_copy(copy, args);
    fmt_args a = {&copy, nullptr, 0, 0};
    fmt_format(o, format, a);
    va_end(copy);
    // Clamped because an int cannot hold a larger size_t total.
    return o.total > INT_MAX ? INT_MAX : static_cast<int>(o.total);
}

int ks_sprintf(char* out, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = ks_vsprintf(out, size, format, args);
    va_end(args);
    return n;
}

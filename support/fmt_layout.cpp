// The formatter's bounded output, the layout of one field (padding, sign,
// zeros of the precision, cut of a text), the integer conversions and the
// ordinary text between conversions.
#include <climits>
#include <cstring>

#include "support/support.h"

// Writes formatted output into a bounded buffer while counting the whole length it would need:
// total grows by every character offered, but characters are stored only up to end, one byte
// before the buffer's last, so the text always stays NUL-terminated, and a null or empty buffer
// only counts. fmt_integer sets base and flags and hands the value to fmt_int, which builds the
// digits and passes them to fmt_layout. fmt_layout sends a spec with a base to the number layout
// (sign, precision zeros, padding) and one without to the text layout (cut and padding).
// fmt_literal copies the text between conversions.
void fmt_out_init(fmt_out& out, char* buf, size_t size) {
    out.total = 0;
    if (!buf || size == 0) {
        out.pos = out.end = nullptr;
        return;
    }
    out.pos = buf;
    out.end = buf + size - 1;
    *out.pos = '\0';
}

void fmt_put(fmt_out& out, char c) {
    ++out.total;
    if (out.pos && out.pos < out.end) {
        *out.pos++ = c;
        *out.pos = '\0';
    }
}

void fmt_put_text(fmt_out& out, std::string_view text) {
    out.total += text.size();
    if (!out.pos) return;
    // end already excludes the terminator's byte, so room never covers it.
    size_t room = static_cast<size_t>(out.end - out.pos);
    size_t n = text.size() < room ? text.size() : room;
    std::memcpy(out.pos, text.data(), n);
    out.pos += n;
    *out.pos = '\0';
}

void fmt_put_repeat(fmt_out& out, char c, long count) {
    // Counted, not looped: a width from an argument may be huge.
    if (count <= 0) return;
    out.total += static_cast<size_t>(count);
    if (!out.pos) return;
    size_t room = static_cast<size_t>(out.end - out.pos);
    size_t n = static_cast<size_t>(count) < room ? static_cast<size_t>(count) : room;
    std::memset(out.pos, c, n);
    out.pos += n;
    *out.pos = '\0';
}

namespace {

// Example: text "42", precision 5, width 8, sign '-' gives zeros 3, len 5 and n = 8 - 5 - 1 = 2,
// so the output is "  -00042".
void layout_number(fmt_out& out, std::string_view text, fmt_spec& spec) {
    long len = static_cast<long>(text.size());
    long zeros = 0;
    if (spec.precision >= 0) {
        zeros = spec.precision - len;
        if (zeros < 0) {
            zeros = 0;
            spec.precision = static_cast<int>(len);
        } else {
            len = spec.precision;
        }
        spec.pad = ' ';  // a precision disables zero padding
    }
    long n = static_cast<long>(spec.width) - len - (spec.sign ? 1 : 0);
    if (spec.justify != '-') {
        // With zero padding the sign goes before the zeros, "-0042" rather than "00-42".
        if (spec.sign && spec.pad == '0') {
            fmt_put(out, spec.sign);
            spec.sign = 0;
        }
        fmt_put_repeat(out, spec.pad, n);
    }
    if (spec.sign) {
        fmt_put(out, spec.sign);
        spec.sign = 0;
    }
    fmt_put_repeat(out, '0', zeros);
    fmt_put_text(out, text);
    spec.pad = ' ';
    if (spec.justify == '-') fmt_put_repeat(out, ' ', n);
}

void layout_text(fmt_out& out, std::string_view text, fmt_spec& spec) {
    // The cut is a view of the caller's text, never a write into it.
    if (spec.precision >= 0 && static_cast<size_t>(spec.precision) < text.size())
        text = text.substr(0, static_cast<size_t>(spec.precision));
    long n = static_cast<long>(spec.width) - static_cast<long>(text.size());
    if (spec.justify != '-') {
        fmt_put_repeat(out, spec.pad, n);
        fmt_put_text(out, text);
    } else {
        fmt_put_text(out, text);
        fmt_put_repeat(out, spec.pad, n);
    }
}

}  // namespace

void fmt_layout(fmt_out& out, std::string_view text, fmt_spec& spec) {
    if (spec.base != 0)
        layout_number(out, text, spec);
    else
        layout_text(out, text, spec);
}

void fmt_int(fmt_out& out, fmt_spec& spec) {
    static const char lower[] = "0123456789abcdef";
    static const char upper[] = "0123456789ABCDEF";
    const char* digits = (spec.flags & FMT_UPPER) ? upper : lower;
    int base = spec.base == 8 || spec.base == 16 ? spec.base : 10;

    // Only base 10 gets a sign, so octal and hex print the two's complement bits: -1 in hex gives
    // "ffffffff".
    uint32_t magnitude = static_cast<uint32_t>(spec.value);
    if (!(spec.flags & FMT_UNSIGNED) && base == 10) {
        if (spec.value < 0) {
            spec.sign = '-';
            magnitude = 0u - magnitude;  // the most negative value too
        } else if (spec.justify == '+') {
            spec.sign = '+';
        }
    }
    char buf[12];  // 32 bits in octal: 11 digits
    char* p = buf + sizeof buf;
    // A do-loop, so that a zero value still yields the single digit "0".
    do {
        *--p = digits[magnitude % static_cast<uint32_t>(base)];
        magnitude /= static_cast<uint32_t>(base);
    } while (magnitude);
    fmt_layout(out, std::string_view(p, static_cast<size_t>(buf + sizeof buf - p)), spec);
}

void fmt_integer(fmt_out& out, fmt_spec& spec, char conv, int32_t value) {
    // A precision of 0 is taken as 1, so a zero value is never printed as nothing.
    if (spec.precision == 0) spec.precision = 1;
    spec.base = conv == 'o' ? 8 : (conv == 'x' || conv == 'X') ? 16 : 10;
    if (conv != 'd' && conv != 'i') spec.flags |= FMT_UNSIGNED;
    if (conv == 'X') spec.flags |= FMT_UPPER;
    spec.value = value;
    fmt_int(out, spec);
}

bool fmt_literal(fmt_out& out, const char*& p) {
    if (*p != '%') {
        fmt_put(out, *p++);
        return true;
    }
    if (p[1] == '%') {
        fmt_put(out, '%');
        p += 2;
        return true;
    }
    // A lone '%' leaves p on it, for the caller to parse as a conversion.
    return false;
}

// The formatter's floating notations: fixed, exponent (three-digit
// exponent) and general, the texts of infinities and NaN, and the decimal
// exponent they share.  Digits come from repeated division and
// multiplication in double precision, truncated toward zero, so the last
// digits may differ from a correctly rounded formatter.
#include <cstdint>
#include <cstring>

#include "support/support.h"

namespace {

// Exponent bits all ones: an infinity or a NaN.
bool is_special(double x) {
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return ((bits >> 52) & 0x7FF) == 0x7FF;
}

// One digit 0 ... 9 from a truncated quotient; rounding noise in long
// digit runs must never index past the digits.
char digit_char(double q) {
    int d = static_cast<int>(q);
    if (d < 0) d = 0;
    if (d > 9) d = 9;
    return static_cast<char>('0' + d);
}

// The digits of one floating field, bounded.
struct float_digits {
    char buf[FMT_FLOAT_MAX + 1];
    fmt_out out;
    float_digits() { fmt_out_init(out, buf, sizeof buf); }
    bool full() const { return out.pos == out.end; }
    std::string_view text() const { return std::string_view(buf, static_cast<size_t>(out.pos - buf)); }
};

// Drops trailing zeros of the decimals, then a final '.'.  A text without
// a '.' keeps its zeros: "%.0g" of 0 must not come out empty.
void trim_zeros(float_digits& d) {
    if (!std::memchr(d.buf, '.', static_cast<size_t>(d.out.pos - d.buf))) return;
    while (d.out.pos > d.buf && d.out.pos[-1] == '0') --d.out.pos;
    if (d.out.pos > d.buf && d.out.pos[-1] == '.') --d.out.pos;
    *d.out.pos = '\0';
}

double round_half(int precision) {
    double r = 0.5;
    for (int i = 0; i < precision && r != 0.0; ++i) r /= 10;
    return r;
}

}  // namespace

int decimal_exponent(double x) {
    double a = x < 0 ? -x : x;
    if (a == 0 || is_special(a)) return 0;  // an infinity would never end
    int e = 0;
    if (a >= 1) {
        while (a >= 10) {
            a /= 10;
            ++e;
        }
    } else {
        while (a < 1) {
            a *= 10;
            --e;
        }
    }
    return e;
}

void fmt_special(fmt_out& out, double x, fmt_spec& spec) {
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const char* text = "NaN";
    if ((bits & 0xFFFFFFFFFFFFFull) == 0) text = (bits >> 63) ? "-INF" : "+INF";
    fmt_layout(out, text, spec);
}

void fmt_fixed(fmt_out& out, double x, fmt_spec& spec) {
    spec.base = 10;
    if (spec.width == 0) spec.width = FMT_NONE;
    if (spec.precision < 0) spec.precision = 6;
    if (is_special(x)) {
        fmt_special(out, x, spec);
        return;
    }
    if (x < 0) {
        x = -x;
        spec.sign = '-';
    } else if (spec.justify == '+') {
        spec.sign = '+';
    }
    x += round_half(spec.precision);

    // Count the integer digits rather than test d >= 1 afterwards: powers
    // of ten past 1e22 are inexact and d / 10 may miss 1.
    double d = 1;
    int places = 1;
    if (x > 1) {
        while (x / 10 >= d) {
            d *= 10;
            ++places;
        }
    }
    float_digits digits;
    for (; places > 0; --places) {
        double q = static_cast<double>(static_cast<int64_t>(x / d));
        if (q > 9) q = 9;
        fmt_put(digits.out, digit_char(q));
        x -= q * d;
        d /= 10;
    }
    if (spec.precision > 0) fmt_put(digits.out, '.');
    for (int i = 0; i < spec.precision && !digits.full(); ++i) {
        x *= 10;
        double q = static_cast<double>(static_cast<int>(x < 0 ? 0 : x > 9 ? 9 : x));
        fmt_put(digits.out, digit_char(q));
        x -= q;
    }
    spec.precision = FMT_NONE;
    if (spec.flags & FMT_TRIM) trim_zeros(digits);
    fmt_layout(out, digits.text(), spec);
}

void fmt_exp(fmt_out& out, double x, fmt_spec& spec) {
    if (spec.width == 0) spec.width = FMT_NONE;
    if (spec.precision < 0) spec.precision = 6;
    if (is_special(x)) {
        fmt_special(out, x, spec);
        return;
    }
    int e = decimal_exponent(x);
    for (int i = 0; i < e; ++i) x /= 10;
    for (int i = e; i < 0; ++i) x *= 10;

    float_digits digits;
    if (x < 0) {
        fmt_put(digits.out, '-');  // part of the text: '+' has no effect here
        x = -x;
    }
    x += round_half(spec.precision);
    if (x >= 10) {
        ++e;
        x /= 10;
    }
    double q = static_cast<double>(static_cast<int>(x > 9 ? 9 : x));
    fmt_put(digits.out, digit_char(q));
    x = (x - q) * 10;
    fmt_put(digits.out, '.');
    // Room is kept for the exponent's five characters.
    for (int i = 0; i < spec.precision && digits.out.pos + 5 < digits.out.end; ++i) {
        q = static_cast<double>(static_cast<int>(x < 0 ? 0 : x > 9 ? 9 : x));
        fmt_put(digits.out, digit_char(q));
        x = (x - q) * 10;
    }
    spec.precision = FMT_NONE;
    if (spec.flags & FMT_TRIM) trim_zeros(digits);

    fmt_put(digits.out, (spec.flags & FMT_UPPER) ? 'E' : 'e');
    fmt_put(digits.out, e < 0 ? '-' : '+');
    int a = e < 0 ? -e : e;
    fmt_put(digits.out, static_cast<char>('0' + a / 100 % 10));
    fmt_put(digits.out, static_cast<char>('0' + a / 10 % 10));
    fmt_put(digits.out, static_cast<char>('0' + a % 10));

    std::string_view text = digits.text();
    if (spec.width < static_cast<long>(text.size())) spec.width = static_cast<int>(text.size());
    fmt_layout(out, text, spec);
}

void fmt_general(fmt_out& out, double x, fmt_spec& spec) {
    if (spec.precision < 0) spec.precision = 6;
    if (is_special(x)) {
        fmt_special(out, x, spec);
        return;
    }
    int e = decimal_exponent(x);
    spec.flags |= FMT_TRIM;
    if (e < -4 || e > spec.precision)
        fmt_exp(out, x, spec);
    else
        fmt_fixed(out, x, spec);
}

void fmt_real(fmt_out& out, fmt_spec& spec, char conv, double x) {
    switch (conv) {
    case 'e':
    case 'E':
        if (spec.precision == 0) spec.flags |= FMT_TRIM;
        if (conv == 'E') spec.flags |= FMT_UPPER;
        fmt_exp(out, x, spec);
        break;
    case 'g':
    case 'G':
        spec.flags |= FMT_TRIM;
        if (conv == 'G') spec.flags |= FMT_UPPER;
        fmt_general(out, x, spec);
        break;
    default:
        fmt_fixed(out, x, spec);
        break;
    }
}

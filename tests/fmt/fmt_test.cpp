// The library's formatter: every conversion and flag, its own floating
// notations, special values, the layout rules and the bounded output.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdarg>
#include <limits>
#include <string>

#include "support/support.h"

namespace {

// Through ks_vsprintf, so that formats the compiler does not know
// (such as "%q") can be tried.
std::string fmt(const char* format, ...) {
    char buf[256];
    va_list args;
    va_start(args, format);
    int n = ks_vsprintf(buf, sizeof buf, format, args);
    va_end(args);
    // For each format, the returned count must equal the length written whenever the output fits
    // in the 256 bytes.
    EXPECT_EQ(static_cast<size_t>(n), std::string(buf).size()) << format;
    return buf;
}

struct int_case {
    const char* format;
    int value;
    const char* expected;
};

TEST(Formatter, IntegerConversionsAndFlags) {
    const int_case cases[] = {
        {"%d", INT_MIN, "-2147483648"},
        {"%d", INT_MAX, "2147483647"},
        {"%i", -7, "-7"},
        {"%06d", -42, "-00042"},
        {"%-6d|", -42, "-42   |"},
        {"%.5d", 42, "00042"},
        {"%8.5d", 42, "   00042"},
        {"%08.5d", 42, "   00042"},   // a precision disables zero padding
        {"%+d", 5, "+5"},
        {"%+05d", 5, "+0005"},
        {"%+d", -5, "-5"},
        {"%.0d", 0, "0"},              // precision 0 becomes 1
        {"%d", 0, "0"},
        {"%u", -1, "4294967295"},
        {"%+u", 3, "3"},               // no sign for unsigned
        {"%o", 8, "10"},
        {"%o", -1, "37777777777"},
        {"%x", 255, "ff"},
        {"%X", 255, "FF"},
        {"%08X", 0xBEEF, "0000BEEF"},
        {"%-8x|", 0xab, "ab      |"},
        {"%x", INT_MIN, "80000000"},
        {"%3d", 12345, "12345"},       // width smaller than the number
        {"%c", 'A', "A"},
        {"%c", 0x141, "A"},            // low byte
        {"%3c", 'x', "  x"},
        {"%-3c|", 'x', "x  |"},
        {"%03c", 'x', "00x"},          // text layout pads with '0' too
    };
    // The value always travels as an int. %u, %o and %x read its 32-bit pattern, so -1 gives
    // 4294967295, and %c keeps only the low byte, so 0x141 gives 0x41, 'A'.
    for (const auto& c : cases) EXPECT_EQ(fmt(c.format, c.value), c.expected) << c.format;
}

TEST(Formatter, LongArgumentKeepsLow32Bits) {
    EXPECT_EQ(fmt("%ld", 123456L), "123456");
    // 0x1FFFFFFFF keeps only its low 32 bits, ffffffff.
    EXPECT_EQ(fmt("%lx", 0x1FFFFFFFFL), "ffffffff");
    // The long takes exactly one argument, so the %d after it still reads 9.
    EXPECT_EQ(fmt("%ld|%d", -2L, 9), "-2|9");
}

TEST(Formatter, TextConversions) {
    EXPECT_EQ(fmt("%s", "abcdef"), "abcdef");
    EXPECT_EQ(fmt("%.3s", "abcdef"), "abc");
    EXPECT_EQ(fmt("%8s", "abc"), "     abc");
    EXPECT_EQ(fmt("%-8s|", "abc"), "abc     |");
    EXPECT_EQ(fmt("%06s", "abc"), "000abc");
    // With '-' the zero padding goes to the right of the text.
    EXPECT_EQ(fmt("%-06s|", "abc"), "abc000|");
    EXPECT_EQ(fmt("%.0s|", "abc"), "|");
    // The stars take width 6 and then precision 2, in that order, before the text itself.
    EXPECT_EQ(fmt("%*.*s|", 6, 2, "abcdef"), "    ab|");
    // The cut leaves the caller's text alone.
    char text[] = "abcdef";
    EXPECT_EQ(fmt("%.2s", text), "ab");
    EXPECT_STREQ(text, "abcdef");
}

TEST(Formatter, StarWidthAndPrecisionTakeArguments) {
    EXPECT_EQ(fmt("%*d", 5, 42), "   42");
    EXPECT_EQ(fmt("%-*d|", 5, 42), "42   |");
    EXPECT_EQ(fmt("%.*d", 4, 42), "0042");
    EXPECT_EQ(fmt("%.*f", 2, 3.14159), "3.14");
}

TEST(Formatter, NonConversionsAndPercent) {
    EXPECT_EQ(fmt("100%%"), "100%");
    EXPECT_EQ(fmt("%q%d", 7), "q7");          // q takes no argument
    EXPECT_EQ(fmt("% d", 7), " d");           // a space is no flag
    EXPECT_EQ(fmt("%#x", 7), "#x");
    EXPECT_EQ(fmt("%0-5d", 7), "-5d");        // '-' after '0' ends the spec
    // A '%' at the end, or a spec with no conversion letter, writes nothing at all.
    EXPECT_EQ(fmt("end%"), "end");
    EXPECT_EQ(fmt("end%5"), "end");
    EXPECT_EQ(fmt("plain text"), "plain text");
}

struct float_case {
    const char* format;
    double value;
    const char* expected;
};

TEST(Formatter, FloatingNotations) {
    const float_case cases[] = {
        // fixed
        {"%f", 1.5, "1.500000"},
        {"%.0f", 1.5, "2"},
        {"%.2f", 0.125, "0.13"},      // half adds up: not round-half-even
        {"%f", 0.0, "0.000000"},
        {"%.3f", -0.25, "-0.250"},
        {"%f", -0.0, "0.000000"},      // negative zero is not below zero
        {"%+.1f", 2.0, "+2.0"},
        {"%08.2f", -3.5, "-0003.50"},
        {"%-8.2f|", 3.5, "3.50    |"},
        {"%0.1f", 9.96, "10.0"},       // width 0 counts as none
        {"%.0f", 1234567.0, "1234567"},
        {"%.0f", 1e20, "100000000000000000000"},
        {"%.1f", 0.05, "0.1"},
        // exponent
        {"%e", 1.5, "1.500000e+000"},
        {"%.0e", 1.5, "2e+000"},
        {"%.2e", 12345.0, "1.23e+004"},
        {"%E", 0.00125, "1.250000E-003"},
        {"%e", 0.0, "0.000000e+000"},
        {"%.1e", 9.96, "1.0e+001"},
        {"%e", -2.5, "-2.500000e+000"},
        {"%+e", 2.5, "2.500000e+000"},   // '+' has no effect here
        {"%015.2e", -2.5, "00000-2.50e+000"}, // zeros before the minus sign
        {"%12.1e|", 3.0, "    3.0e+000|"},
        {"%-12.1e|", 3.0, "3.0e+000    |"},
        {"%e", 1e300, "1.000000e+300"},
        {"%.2e", 1e-300, "1.00e-300"},
        // general
        {"%g", 0.0, "0"},
        {"%g", 0.5, "0.5"},
        {"%g", 0.0625, "0.0625"},
        {"%g", 100.0, "100"},
        {"%g", 2.5, "2.5"},
        {"%g", 1e6, "1000000"},
        {"%g", 1e7, "1e+007"},
        {"%G", 1e7, "1E+007"},
        {"%g", 0.0001, "0.0001"},
        {"%g", 0.00001, "1e-005"},
        {"%g", -1234.5, "-1234.5"},
        {"%.2g", 1234.5, "1.23e+003"},  // the precision counts decimals
        {"%.0g", 0.0, "0"},
        {"%8g|", 2.5, "     2.5|"},
    };
    // Exponents always carry a sign and three digits. In %.1e, 9.96 rounds to 10.0 and is
    // renormalized to "1.0e+001". %g keeps 1e6 plain but not 1e7, and 0.0001 but not 0.00001.
    for (const auto& c : cases) EXPECT_EQ(fmt(c.format, c.value), c.expected) << c.format;
}

TEST(Formatter, SpecialValues) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const float_case cases[] = {
        {"%f", inf, "00+INF"},     // precision 6 adds leading zeros
        {"%f", -inf, "00-INF"},
        {"%f", nan, "000NaN"},
        {"%.0f", inf, "+INF"},
        {"%8.0f", inf, "    +INF"},
        {"%e", inf, "+INF"},
        {"%e", -inf, "-INF"},
        {"%.2e", inf, "+I"},       // text layout: the precision cuts
        {"%g", nan, "NaN"},
        {"%6g|", -inf, "  -INF|"},
    };
    // "NaN" has three characters, so under %f it gets three leading zeros to reach the precision
    // of 6.
    for (const auto& c : cases) EXPECT_EQ(fmt(c.format, c.value), c.expected) << c.format;
}

TEST(Formatter, DecimalExponent) {
    const std::pair<double, int> cases[] = {
        {0.0, 0}, {0.05, -2}, {9.99, 0}, {10.0, 1}, {-12345.0, 4}, {1.0, 0}, {0.999, -1},
        {std::numeric_limits<double>::infinity(), 0},
    };
    // The result is the power of ten of the leading digit: 0.05 gives -2, 0.999 gives -1 and
    // -12345 gives 4. Zero and infinity give 0.
    for (const auto& [x, e] : cases) EXPECT_EQ(decimal_exponent(x), e) << x;
}

TEST(Formatter, OutputIsBoundedAndResultIsFullLength) {
    char buf[8];
    // "abcdef-12345" is 12 characters; the 8-byte buffer keeps 7 plus the terminator, and the full
    // length is still returned.
    EXPECT_EQ(ks_sprintf(buf, sizeof buf, "%s-%d", "abcdef", 12345), 12);
    EXPECT_STREQ(buf, "abcdef-");
    EXPECT_EQ(ks_sprintf(buf, sizeof buf, "%20d", 1), 20);
    EXPECT_STREQ(buf, "       ");
    // "1." plus 30 digits plus "e+000" makes 2 + 30 + 5 = 37.
    EXPECT_EQ(ks_sprintf(buf, sizeof buf, "%.30e", 1.0), 37);
    EXPECT_STREQ(buf, "1.00000");
    // A size of 1 holds only the terminator.
    EXPECT_EQ(ks_sprintf(buf, 1, "%d", 5), 1);
    EXPECT_STREQ(buf, "");
    // A null buffer of size 0 only counts: "123" gives 3.
    EXPECT_EQ(ks_sprintf(nullptr, 0, "%d", 123), 3);
    // A huge width from an argument is counted, not written out.
    char big[16];
    EXPECT_EQ(ks_sprintf(big, sizeof big, "%*d", 100000000, 7), 100000000);
    EXPECT_EQ(std::string(big), std::string(15, ' '));
}

TEST(Formatter, LongFloatingFieldsStayWithinTheirDigits) {
    char buf[1024];
    int n = ks_sprintf(buf, sizeof buf, "%.1000f", 1.0);
    // A precision of 1000 is not written out; the length stops at FMT_FLOAT_MAX.
    EXPECT_EQ(n, FMT_FLOAT_MAX);
    EXPECT_EQ(std::string(buf).substr(0, 4), "1.00");
    n = ks_sprintf(buf, sizeof buf, "%f", 1e308);
    // 1e308 has 309 integer digits, plus "." and six decimals, for 7 more.
    EXPECT_EQ(n, 309 + 7);
    EXPECT_EQ(buf[0], '1');
}

TEST(Formatter, LayoutAndIntegerDirectly) {
    // The pieces tag expansion uses: a parsed spec, then the layout.
    char buf[32];
    fmt_out out;
    fmt_out_init(out, buf, sizeof buf);
    fmt_spec spec;
    // The text after '%' is parsed, and the result points at the conversion letter. A star width
    // is kept as FMT_STAR, for the caller to fill in as is done next.
    const char* conv = fmt_parse("-*.3lx", spec);
    EXPECT_EQ(*conv, 'x');
    EXPECT_EQ(spec.justify, '-');
    EXPECT_EQ(spec.width, FMT_STAR);
    EXPECT_EQ(spec.precision, 3);
    EXPECT_TRUE(spec.flags & FMT_LONG);
    spec.width = 6;
    spec.base = 16;
    spec.flags |= FMT_UNSIGNED | FMT_UPPER;
    spec.value = 0xab;
    fmt_int(out, spec);
    fmt_put(out, '|');
    // Precision 3 turns "AB" into "0AB"; '-' pads it on the right to width 6, and '|' follows.
    EXPECT_STREQ(buf, "0AB   |");
    // total counts every character put through out: 6 from the field and 1 for '|'.
    EXPECT_EQ(out.total, 7u);
}

}  // namespace

// tag_value_to_int, tag_value_to_long, tag_value_to_double and
// tag_value_to_text: one tag value, as ks_read left it, converted to what a
// conversion of the expansion needs, whatever the tag's type.
#include "support/support.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace {

// A double truncated toward zero, kept inside the 32-bit range (a value
// beyond it, or NaN, has no integer and must not be cast as it is).
int32_t truncate_double(double x) {
    if (std::isnan(x)) return 0;
    if (x >= 2147483647.0) return INT32_MAX;
    if (x <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(x);
}

// The leading decimal number of a text (0 when there is none), held to
// the 32-bit range.
int32_t leading_number(const char* text) {
    if (!text) return 0;
    errno = 0;
    long long v = std::strtoll(text, nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

}  // namespace

int32_t tag_value_to_int(const tag_value* v, int16_t type) {
    if (!v) return 0;
    switch (type) {
    case TT_DIGITAL:
    case TT_ANALOG:
        return v->i16;
    case TT_FLOAT:
        return truncate_double(v->f64);
    case TT_MESSAGE:
        return leading_number(v->msg.text);
    case TT_LONG:
        return v->i32;
    default:
        return 0;
    }
}

int32_t tag_value_to_long(const tag_value* v, int16_t type) { return tag_value_to_int(v, type); }

double tag_value_to_double(const tag_value* v, int16_t type) {
    if (!v) return 0.0;
    switch (type) {
    case TT_DIGITAL:
    case TT_ANALOG:
        return v->i16;
    case TT_FLOAT:
        return v->f64;
    case TT_MESSAGE:
        return v->msg.text ? std::strtod(v->msg.text, nullptr) : 0.0;
    case TT_LONG:
        return v->i32;
    default:
        return 0.0;
    }
}

const char* tag_value_to_text(const tag_value* v, int16_t type) {
    static char text[TAG_TEXT_SIZE];
    text[0] = '\0';
    if (!v) return text;
    switch (type) {
    case TT_DIGITAL:
    case TT_ANALOG:
        ks_sprintf(text, sizeof text, "%d", v->i16);
        break;
    case TT_FLOAT:
        ks_sprintf(text, sizeof text, "%g", v->f64);
        break;
    case TT_MESSAGE:
        return v->msg.text ? v->msg.text : text;
    case TT_LONG:
        ks_sprintf(text, sizeof text, "%ld", static_cast<long>(v->i32));
        break;
    default:
        break;
    }
    return text;
}

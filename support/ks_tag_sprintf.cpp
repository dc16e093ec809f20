// ks_tag_sprintf: expands a format text whose conversions take their values
// from tags, as a command's source and destination are formed.  Parsing,
// layout and number notations are the formatter's; each conversion and each
// '*' reads the next tag of the array.  The output is bounded: literal text
// stops at its end, widths and precisions are cut to the room left, and a
// field that still runs past the end (a long number, "ERR" with its number)
// is cut there.
#include "support/support.h"

#include <climits>

namespace {

// Where the expansion stands in the tag array.
struct tag_cursor {
    int16_t task;
    const tag_ref* tags;
    int count;
    int next;  // element the next conversion or '*' consumes
};

// Reads the cursor's current element into v (a message into scratch, at
// most room characters).  False with the error number when the tag cannot
// be read; an element past the array is never touched and counts as no tag.
bool read_element(const tag_cursor& c, size_t room, tag_value& v, char* scratch, int16_t& type, int& err) {
    if (!c.tags || c.next < 0 || c.next >= c.count) {
        err = KE_NOTAG;
        return false;
    }
    const tag_ref* tag = &c.tags[c.next];
    int rc = kernel_tag_info(tag, 1, &type, 0);
    if (rc != 0) {
        err = rc;  // the type look-up is no call of the task: its own reason
        return false;
    }
    v = tag_value{};
    if (type == TT_MESSAGE) {
        // The kernel keeps one byte of the capacity for the terminator.
        size_t cap = room + 1 < TAG_SCRATCH_SIZE ? room + 1 : TAG_SCRATCH_SIZE;
        scratch[0] = '\0';
        scratch[cap - 1] = '\0';
        v.msg = msg_value{scratch, static_cast<uint16_t>(cap), 0};
    }
    if (ks_read(c.task, tag, 1, &v) != 0) {
        err = ks_errno(c.task);
        return false;
    }
    return true;
}

// A width or precision given as '*': the next tag's value, consumed.  An
// unreadable tag or a negative value gives none.
int star_value(tag_cursor& c, size_t room) {
    tag_value v;
    char scratch[TAG_SCRATCH_SIZE];
    int16_t type = 0;
    int err = 0;
    bool ok = read_element(c, room, v, scratch, type, err);
    ++c.next;
    if (!ok) return FMT_NONE;
    int32_t n = tag_value_to_long(&v, type);
    return n < 0 ? FMT_NONE : n;
}

// "ERR" and the error number, padded with spaces (never with NULs, which
// would end the expanded text right after "ERR").
void write_error(fmt_out& o, fmt_spec& spec, int err) {
    fmt_put_text(o, "ERR");
    spec.justify = spec.justify == '-' ? '-' : ' ';
    spec.pad = ' ';
    spec.sign = 0;
    spec.flags = 0;
    spec.base = 10;
    spec.value = err;
    fmt_int(o, spec);
}

// One conversion of a value that was read.
void write_value(fmt_out& o, fmt_spec& spec, char conv, const tag_value& v, int16_t type) {
    bool is_long = spec.flags & FMT_LONG;
    switch (conv) {
    case 'd':
    case 'i':
    case 'u':
    case 'o':
    case 'x':
    case 'X':
        fmt_integer(o, spec, conv, is_long ? tag_value_to_long(&v, type) : tag_value_to_int(&v, type));
        break;
    case 'b':
        fmt_integer(o, spec, 'd', tag_value_to_int(&v, type));
        break;
    case 's':
        fmt_layout(o, tag_value_to_text(&v, type), spec);
        break;
    case 'c': {
        const char* text = tag_value_to_text(&v, type);
        fmt_layout(o, std::string_view(text, text[0] ? 1 : 0), spec);
        break;
    }
    case 'f':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
        fmt_real(o, spec, conv, tag_value_to_double(&v, type));
        break;
    case 'B': {
        // The state is the value as an integer: for digital and analog tags
        // their 16-bit value, for the others their value, not the bytes
        // that happen to begin the slot.
        char name[DIGITAL_NAME_SIZE];
        digital_state_name(name, sizeof name, spec.precision < 0 ? 0 : spec.precision, tag_value_to_int(&v, type));
        spec.precision = FMT_NONE;
        spec.base = 0;
        fmt_layout(o, name, spec);
        break;
    }
    case '\0':
        break;  // the format ended inside the conversion
    default:
        fmt_put(o, conv);  // no conversion: the character itself
        break;
    }
}

}  // namespace

int ks_tag_sprintf(int16_t task, size_t size, char* out, const char* format, const tag_ref* tags, int count) {
    if (!out || size == 0) return 0;
    fmt_out o;
    fmt_out_init(o, out, size);
    if (!format) return 0;
    tag_cursor c = {task, tags, count, 0};
    const char* p = format;
    while (*p && o.pos < o.end) {
        if (fmt_literal(o, p)) continue;
        fmt_spec spec;
        p = fmt_parse(p + 1, spec);
        size_t left = static_cast<size_t>(o.end - o.pos);
        int room = left < INT_MAX ? static_cast<int>(left) : INT_MAX;
        if (spec.width == FMT_STAR) spec.width = star_value(c, static_cast<size_t>(room));
        if (spec.width > room) spec.width = room;
        if (spec.precision == FMT_STAR) spec.precision = star_value(c, static_cast<size_t>(room));
        if (spec.precision > room) spec.precision = room;

        tag_value v;
        char scratch[TAG_SCRATCH_SIZE];
        int16_t type = 0;
        int err = 0;
        if (read_element(c, static_cast<size_t>(room), v, scratch, type, err)) write_value(o, spec, *p, v, type);
        else write_error(o, spec, err);
        if (*p) ++p;
        ++c.next;  // consumed whatever the conversion was
    }
    return static_cast<int>(o.pos - out);
}

// Formatting a catalogue text with arguments of known kinds.  The text
// comes from a message file, so its conversions are checked against the
// arguments before it is used as a format: a damaged or mistranslated
// text can neither crash the task nor read what was never passed.
#include <climits>
#include <cstdarg>
#include <cstring>

#include "support/fmt_args.h"
#include "support/support.h"

namespace {

constexpr int MSG_ARGS_MAX = 8;  // arguments one message text can take

// The kind of argument a conversion character takes; 0 for none.
char conversion_kind(char conv) {
    switch (conv) {
    case 'd': case 'i': case 'u': case 'o': case 'x': case 'X': case 'c':
        return 'd';
    case 's':
        return 's';
    case 'f': case 'e': case 'E': case 'g': case 'G':
        return 'f';
    default:
        return 0;
    }
}

bool kind_fits(char wanted, char given) {
    return wanted == given || (wanted == 'd' && given == 'c');
}

// True when every argument the text takes exists and has the kind given.
bool text_fits(const char* text, const fmt_arg* args, int count) {
    int used = 0;
    for (const char* p = text; *p; ++p) {
        if (*p != '%') continue;
        if (p[1] == '%') {
            ++p;
            continue;
        }
        fmt_spec spec;
        p = fmt_parse(p + 1, spec);
        char kinds[3];
        int n = 0;
        if (spec.width == FMT_STAR) kinds[n++] = 'd';
        if (spec.precision == FMT_STAR) kinds[n++] = 'd';
        if (char k = conversion_kind(*p)) kinds[n++] = k;
        for (int i = 0; i < n; ++i) {
            if (used >= count || !kind_fits(kinds[i], args[used].kind)) return false;
            ++used;
        }
        if (*p == '\0') break;
    }
    return true;
}

// The key and the arguments, separated by blanks.
void fallback(fmt_out& out, const char* key, const fmt_arg* args, int count) {
    fmt_put_text(out, key);
    for (int i = 0; i < count; ++i) {
        fmt_put(out, ' ');
        fmt_spec spec;
        fmt_parse("", spec);
        switch (args[i].kind) {
        case 'd':
            spec.base = 10;
            spec.value = args[i].i;
            fmt_int(out, spec);
            break;
        case 'c':
            if (char c = static_cast<char>(args[i].i)) fmt_put(out, c);
            break;
        case 's':
            fmt_put_text(out, args[i].s ? args[i].s : "");
            break;
        default:
            fmt_general(out, args[i].f, spec);
            break;
        }
    }
}

}  // namespace

int msg_format(char* out, size_t size, const char* key, const char* kinds, ...) {
    fmt_arg args[MSG_ARGS_MAX] = {};
    int count = 0;
    va_list list;
    va_start(list, kinds);
    for (const char* k = kinds; *k && count < MSG_ARGS_MAX; ++k) {
        fmt_arg& a = args[count++];
        a.kind = *k;
        switch (*k) {
        case 'd':
        case 'c':
            a.i = va_arg(list, int);
            break;
        case 's':
            a.s = va_arg(list, const char*);
            break;
        case 'f':
            a.f = va_arg(list, double);
            break;
        default:
            --count;  // not a kind: the caller's mistake, nothing was passed for it
            break;
        }
    }
    va_end(list);

    fmt_out o;
    fmt_out_init(o, out, size);
    // A key without a text is shown with its arguments, not alone.
    const char* text = msg_text(key);
    if (text != key && text_fits(text, args, count)) {
        fmt_args a = {nullptr, args, count, 0};
        fmt_format(o, text, a);
    } else {
        fallback(o, key, args, count);
    }
    return o.total > INT_MAX ? INT_MAX : static_cast<int>(o.total);
}

// Parsing of one message-file line: comment and empty lines, the key, the
// separator, a quoted or unquoted text, and the escapes of the text.
#include <cstring>

#include "support/msg_catalogue.h"

namespace {

// Resolves the escapes of text in place.  An unknown escape stays as the
// backslash and its character; there is none for the double quote.
void resolve_escapes(char* text) {
    char* out = text;
    for (const char* p = text; *p; ++p) {
        if (*p != '\\' || p[1] == '\0') {
            *out++ = *p;
            continue;
        }
        char c = 0;
        switch (p[1]) {
        case '\\': c = '\\'; break;
        case 'a': c = '\a'; break;
        case 'b': c = '\b'; break;
        case 'n': c = '\n'; break;
        case 'r': c = '\r'; break;
        case 't': c = '\t'; break;
        default: break;
        }
        if (c) {
            *out++ = c;
            ++p;
        } else {
            *out++ = *p;  // the backslash; its character follows as usual
        }
    }
    *out = '\0';
}

void trim_trailing_spaces(char* text) {
    size_t n = std::strlen(text);
    while (n > 0 && text[n - 1] == ' ') text[--n] = '\0';
}

}  // namespace

int msg_parse_line(char* line, msg_entry& entry) {
    // Prepare: the line ends at its first newline (a CR before it belongs
    // to the line end of a file written on Windows); tabs are spaces.
    char* nl = std::strchr(line, '\n');
    if (nl) {
        if (nl > line && nl[-1] == '\r') --nl;
        *nl = '\0';
    }
    for (char* p = line; *p; ++p)
        if (*p == '\t') *p = ' ';

    if (line[0] == '*' || line[0] == '#') return MSG_SKIP;  // column one only
    char* p = line;
    while (*p == ' ') ++p;
    if (*p == '\0') return MSG_SKIP;

    char* key = p;
    while (*p && *p != ' ' && *p != '|') ++p;
    if (*p == '\0') return MSG_SKIP;  // a key without text
    *p++ = '\0';
    while (*p == ' ' || *p == '|') ++p;
    if (*p == '\0') return MSG_SKIP;

    char* text = p;
    if (*p == '"') {
        text = ++p;
        if (*text == '\0') return MSG_SKIP;  // nothing after the opening quote
        char* close = std::strchr(text, '"');
        if (close)
            *close = '\0';  // anything after the closing quote is ignored
        else
            trim_trailing_spaces(text);
    } else {
        trim_trailing_spaces(text);
    }
    resolve_escapes(text);
    entry.key = key;
    entry.text = text;
    return MSG_OK;
}

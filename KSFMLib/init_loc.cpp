// init_loc: reads the local network configuration "net/local" below the
// application directory: this node's name (first word of the file) and the
// settings NUMBUF, BUFSIZE, ST and SD.
#include "KSFMLib/ksfmlib.h"

#include "platform/base/base.h"
#include "platform/files/files.h"
#include "support/support.h"
#include "task/task.h"

#include <cstdlib>
#include <cstring>
#include <memory>

char Thisname[NET_NAME_MAX + 1];
int NUMBUF = 0;
int BUFSIZE = NET_BUFSIZE_DEFAULT;
int ST = ST_DEFAULT;
int SD = SD_DEFAULT;

namespace {

constexpr size_t LOC_FILE_MAX = 1 << 20;  // a configuration is a few lines; more is not read

struct free_deleter {
    void operator()(void* p) const { std::free(p); }
};

enum class word_end { blank, delimiter, line, eof };

// A reader over the file's text with the format's character classes.
struct loc_reader {
    const char* p;
    const char* end;

    int peek() const { return p < end ? static_cast<unsigned char>(*p) : -1; }
    static bool is_blank(int c) { return c != '\n' && (c <= 32 || c > 126); }
    static bool is_delim(int c) { return c == ',' || c == ';' || c == '='; }

    void skip_blanks() {
        while (p < end && is_blank(peek())) ++p;
    }
    // Reads a word into w (first 256 characters kept); tells what follows.
    word_end read_word(char (&w)[NET_NAME_MAX + 1]) {
        skip_blanks();
        size_t n = 0;
        while (p < end) {
            int c = peek();
            if (c == '\n' || is_blank(c) || is_delim(c)) break;
            if (n < NET_NAME_MAX) w[n++] = static_cast<char>(c);
            ++p;
        }
        w[n] = '\0';
        int c = peek();
        if (c < 0) return word_end::eof;
        if (c == '\n') return word_end::line;
        if (is_delim(c)) return word_end::delimiter;
        return word_end::blank;
    }
    void skip_line() {
        while (p < end && *p != '\n') ++p;
        if (p < end) ++p;
    }
};

// Leading decimal digits; 0 when there are none.
int word_value(const char* w) {
    long v = 0;
    while (*w >= '0' && *w <= '9' && v < 100000000) v = v * 10 + (*w++ - '0');
    return static_cast<int>(v);
}

enum class key_kind { number, word };

struct loc_keyword {
    const char* name;
    key_kind kind;
    int* value;          // null: accepted without effect
    const char* trace;   // trace of an accepted value, null for none
};

const loc_keyword Loc_keywords[] = {
    {"NUMBUF", key_kind::number, &NUMBUF, "NUMBUF value: %d\n"},
    {"BUFSIZE", key_kind::number, &BUFSIZE, "BUFSIZE value: %d\n"},
    {"ST", key_kind::number, &ST, "ST (send timeout) value : %d sec\n"},
    {"SD", key_kind::number, &SD, "SD (send delay) value : %d msec\n"},
    {"TX", key_kind::number, nullptr, nullptr},
    {"RX", key_kind::number, nullptr, nullptr},
    {"CALL", key_kind::number, nullptr, nullptr},
    {"MAXSESS", key_kind::word, nullptr, nullptr},
    {"INIT", key_kind::word, nullptr, nullptr},
    {"MAXLEN", key_kind::word, nullptr, nullptr},
    {"ACK", key_kind::word, nullptr, nullptr},
};

const loc_keyword* find_keyword(const char* w) {
    for (const loc_keyword& k : Loc_keywords)
        if (std::strcmp(k.name, w) == 0) return &k;
    return nullptr;
}

void report_text(const char* text) {
    TRACE(1, "%s\n", text);
    fm_message(text);
}

// Searches the node name; LOC_OK with Thisname set and the reader on the
// rest of the name's line, or LOC_NONAME.
int read_node_name(loc_reader& r) {
    char w[NET_NAME_MAX + 1];
    for (;;) {
        word_end e = r.read_word(w);
        if (w[0] == '\0') {
            if (e != word_end::delimiter) return LOC_NONAME;  // empty line or end
            r.skip_line();
            continue;
        }
        if (w[0] == '#') {
            r.skip_line();
            continue;
        }
        ks_copy(Thisname, w);
        return LOC_OK;
    }
}

// One setting whose keyword is kw; the reader stands after the keyword.
int read_setting(loc_reader& r, const char* kw) {
    r.skip_blanks();
    if (r.peek() != '=') return LOC_BADFILE;
    ++r.p;
    char value[NET_NAME_MAX + 1];
    const loc_keyword* k = find_keyword(kw);
    if (!k) {
        char text[2 * FM_MSG_CAPACITY];
        std::snprintf(text, sizeof text, "%s%s", kw, msg_text("BADOPT"));
        report_text(text);
        r.read_word(value);
        r.skip_line();
        return LOC_OK;
    }
    r.read_word(value);
    if (value[0] == '\0' || !k->value) return LOC_OK;  // missing value keeps the old one
    *k->value = word_value(value);
    if (k->trace) TRACE(5, k->trace, *k->value);
    return LOC_OK;
}

}  // namespace

int net_config_parse(const char* text, size_t length) {
    loc_reader r{text, text + length};
    if (read_node_name(r) != LOC_OK) {
        report_text(msg_text("NOLOCAL"));
        return LOC_NONAME;
    }
    char w[NET_NAME_MAX + 1];
    for (;;) {
        word_end e = r.read_word(w);
        if (w[0] == '\0') {
            if (e == word_end::eof) break;
            r.skip_line();  // empty line, or one that begins with a delimiter
            continue;
        }
        if (w[0] == '#') {
            r.skip_line();
            continue;
        }
        if (read_setting(r, w) != LOC_OK) {
            TRACE(1, "%s\n", msg_text("BADGFILE"));
            return LOC_BADFILE;
        }
    }
    // The packet's data count is 16 bits and the header takes 8 bytes.
    if (BUFSIZE != 0 && (BUFSIZE < NET_BUFSIZE_MIN || BUFSIZE > NET_BUFSIZE_MAX)) {
        TRACE(1, "%s\n", msg_text("BADGFILE"));
        return LOC_BADFILE;
    }
    return LOC_OK;
}

int init_loc() {
    char path[TF_PATH];
    make_full_path(path, Task.app_dir, "net/local");
    TRACE(10, "local file: '%s' (%s)\n", path, Task.app_dir ? Task.app_dir : "");
    files_stream f(files_fopen(path, "r"));
    if (!f) {
        report_text(msg_text("NOLOCAL"));
        return LOC_NOFILE;
    }
    std::unique_ptr<char, free_deleter> text(static_cast<char*>(fm_alloc(LOC_FILE_MAX)));
    size_t n = std::fread(text.get(), 1, LOC_FILE_MAX, f.get());
    f.reset();
    int rc = net_config_parse(text.get(), n);
    text.reset();
    if (rc == LOC_BADFILE) fm_exit("BADGFILE");
    return rc;
}

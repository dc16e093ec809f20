// ksct build and ksct global: command descriptions and global identifiers
// turned into CT tables, with tag names resolved through the tag file.
// Every bad line is reported with its number, and nothing is written
// unless the whole input is good.
#include "tools/ksct/ksct.h"

#include "platform/base/base.h"
#include "support/support.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Where the parser is, for messages that name the line.
struct parse_ctx {
    // ksct_global passes null; ksct_build passes its input path, and line then counts the physical
    // lines of that file.
    const char* file;   // null: line counts the command's arguments
    int line;
    int errors;
};

// Each call adds one error, so any report fails the run whatever the caller does with that line.
__attribute__((format(printf, 2, 3))) void complain(parse_ctx& c, const char* format, ...) {
    if (c.file) std::fprintf(stderr, "ksct: %s:%d: ", c.file, c.line);
    else std::fprintf(stderr, "ksct: argument %d: ", c.line);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    ++c.errors;
}

// One command table: the record and its line tags.
struct command_table {
    // record becomes the table's header; lines holds one CMD_LINE_SIZE record per line tag; name
    // is the command word as it was written.
    uint8_t record[CMD_RECORD_SIZE];
    std::vector<uint8_t> lines;
    char name[CT_NAME_SIZE];
};

// KEY_TAG is one tag at offset; KEY_TEXT a template copied after all keys are read; KEY_TAGS a
// list of at most CMD_FORMAT_TAGS; KEY_LINES goes into command_table::lines, not the record.
enum key_kind { KEY_TAG, KEY_TEXT, KEY_TAGS, KEY_LINES };

struct key_def {
    const char* name;
    key_kind kind;
    size_t offset;       // in the record (not for KEY_LINES)
    const char* tags;    // KEY_TEXT: the key that lists its tags
};

// The tags entry of each KEY_TEXT key must be the name of another entry here, since parse_command
// looks it up by name in this table.
const key_def Keys[] = {
    {"trigger", KEY_TAG, CMD_OFF_TRIGGER, nullptr},
    {"position", KEY_TAG, CMD_OFF_POSITION, nullptr},
    {"completion", KEY_TAG, CMD_OFF_COMPLETION, nullptr},
    {"status", KEY_TAG, CMD_OFF_STATUS, nullptr},
    {"source", KEY_TEXT, CMD_OFF_SOURCE, "source_tags"},
    {"destination", KEY_TEXT, CMD_OFF_DEST, "destination_tags"},
    {"source_tags", KEY_TAGS, CMD_OFF_SOURCE_TAGS, nullptr},
    {"destination_tags", KEY_TAGS, CMD_OFF_DEST_TAGS, nullptr},
    {"lines", KEY_LINES, 0, nullptr},
};
constexpr size_t KEY_COUNT = sizeof Keys / sizeof Keys[0];

// Only space and tab separate tokens; ksct_build removes a carriage return, and every other
// character belongs to a token.
bool blank(char c) { return c == ' ' || c == '\t'; }

// Resolves one tag name; false (reported) when the tag file has none.
bool resolve(parse_ctx& c, std::string_view name, tag_ref* ref) {
    if (name.empty()) {
        complain(c, "empty tag name");
        return false;
    }
    std::string n(name);
    int16_t type = 0;
    // The tag's type is not needed; any nonzero return counts as an unknown tag, with a hint when
    // KSRTDB is unset.
    if (kernel_find_tag(n.c_str(), ref, &type) != 0) {
        if (!std::getenv("KSRTDB")) complain(c, "unknown tag '%s' (KSRTDB names no tag file)", n.c_str());
        else complain(c, "unknown tag '%s'", n.c_str());
        return false;
    }
    return true;
}

// A comma list of tag names; an empty value is an empty list.
bool resolve_list(parse_ctx& c, std::string_view value, std::vector<tag_ref>& out) {
    out.clear();
    // "a,b" gives two refs; an empty piece, as in "a,,b" or "a,", is reported as an empty tag name
    // and ends the list.
    if (value.empty()) return true;
    for (;;) {
        size_t comma = value.find(',');
        tag_ref ref;
        if (!resolve(c, value.substr(0, comma), &ref)) return false;
        out.push_back(ref);
        if (comma == std::string_view::npos) return true;
        value.remove_prefix(comma + 1);
    }
}

// Splits the next token off line: a word, or key=value with the value
// optionally in double quotes.  False (reported) on a missing quote.
bool next_token(parse_ctx& c, std::string_view& line, std::string_view& key, std::string_view& value, bool& has_value) {
    size_t p = 0;
    while (p < line.size() && !blank(line[p]) && line[p] != '=') ++p;
    key = line.substr(0, p);
    has_value = p < line.size() && line[p] == '=';
    if (!has_value) {
        line.remove_prefix(p);
        return true;
    }
    ++p;
    // Quotes allow blanks in a value and have no escape; "" is an empty value, and text right
    // after the closing quote, as in k="a"b, is refused.
    if (p < line.size() && line[p] == '"') {
        size_t close = line.find('"', p + 1);
        if (close == std::string_view::npos) {
            complain(c, "missing closing quote after '%.*s='", static_cast<int>(key.size()), key.data());
            return false;
        }
        value = line.substr(p + 1, close - p - 1);
        p = close + 1;
        if (p < line.size() && !blank(line[p])) {
            complain(c, "blank expected after the quoted value of '%.*s'", static_cast<int>(key.size()), key.data());
            return false;
        }
    } else {
        // An unquoted value runs to the next blank, so k=a=b gives the value a=b.
        size_t start = p;
        while (p < line.size() && !blank(line[p])) ++p;
        value = line.substr(start, p - start);
    }
    line.remove_prefix(p);
    return true;
}

void put_tags(uint8_t* at, const std::vector<tag_ref>& tags) {
    for (size_t i = 0; i < tags.size(); ++i) ct_put_tag_ref(at + i * CT_TAG_REF_SIZE, tags[i]);
}

// The command code: a name or a signed 16-bit number.
bool parse_code(parse_ctx& c, std::string_view word, int* code) {
    *code = ksct_code_of(word);
    // A word that ksct_code_of maps below 0 is read as a decimal number: "9" and "-1" pass, while
    // "9x", "" and "40000" are refused.
    if (*code >= 0) return true;
    std::string w(word);
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(w.c_str(), &end, 10);
    if (w.empty() || *end || errno || v < INT16_MIN || v > INT16_MAX) {
        complain(c, "unknown command code '%s'", w.c_str());
        return false;
    }
    *code = static_cast<int>(v);
    return true;
}

// Checks a template against its field and its tag list.
bool check_template(parse_ctx& c, const char* key, std::string_view text, size_t tags_given) {
    // One byte of the field stays for the terminating zero, so at most CMD_TEMPLATE_SIZE - 1
    // characters fit.
    if (text.size() >= CMD_TEMPLATE_SIZE) {
        complain(c, "%s template is %zu characters; its field holds %zu", key, text.size(), CMD_TEMPLATE_SIZE - 1);
        return false;
    }
    int need = ksct_template_tags(text);
    if (need > CMD_FORMAT_TAGS) {
        complain(c, "%s template takes %d tags; a command holds %d", key, need, CMD_FORMAT_TAGS);
        return false;
    }
    if (static_cast<size_t>(need) > tags_given) {
        complain(c, "%s template takes %d tags but %s_tags gives %zu", key, need, key, tags_given);
        return false;
    }
    return true;
}

// Parses one command line into t; false when the line is bad (reported).
bool parse_command(parse_ctx& c, std::string_view line, command_table& t) {
    // Unused tag fields must read as NO_TAG rather than zero bytes, so every tag slot is preset
    // before any key is read; the zeroed rest also ends a copied template.
    std::memset(t.record, 0, sizeof t.record);
    for (size_t off : {CMD_OFF_TRIGGER, CMD_OFF_POSITION, CMD_OFF_COMPLETION, CMD_OFF_STATUS})
        ct_put_tag_ref(t.record + off, NO_TAG);
    for (int i = 0; i < CMD_FORMAT_TAGS; ++i) {
        ct_put_tag_ref(t.record + CMD_OFF_SOURCE_TAGS + i * CT_TAG_REF_SIZE, NO_TAG);
        ct_put_tag_ref(t.record + CMD_OFF_DEST_TAGS + i * CT_TAG_REF_SIZE, NO_TAG);
    }
    t.lines.clear();

    std::string_view word, value;
    bool has_value = false;
    if (!next_token(c, line, word, value, has_value)) return false;
    // The first token must be a bare word: a line starting with trigger=go is refused.
    if (has_value) {
        complain(c, "the line must begin with a command code");
        return false;
    }
    int code = 0;
    if (!parse_code(c, word, &code)) return false;
    ct_put16(t.record + CMD_OFF_CODE, static_cast<uint16_t>(code));
    std::memset(t.name, 0, sizeof t.name);
    ks_strlcpy(t.name, word, sizeof t.name);  // the name field need not be terminated

    // seen refuses a key given twice; texts holds templates until the tag counts are known; counts
    // keeps each KEY_TAGS list's length, 0 when the key is absent.
    bool seen[KEY_COUNT] = {};
    std::string_view texts[KEY_COUNT];
    size_t counts[KEY_COUNT] = {};
    for (;;) {
        while (!line.empty() && blank(line.front())) line.remove_prefix(1);
        if (line.empty()) break;
        std::string_view key;
        if (!next_token(c, line, key, value, has_value)) return false;
        if (!has_value) {
            complain(c, "expected key=value, found '%.*s'", static_cast<int>(key.size()), key.data());
            return false;
        }
        size_t k = 0;
        while (k < KEY_COUNT && key != Keys[k].name) ++k;
        if (k == KEY_COUNT) {
            complain(c, "unknown key '%.*s'", static_cast<int>(key.size()), key.data());
            return false;
        }
        if (seen[k]) {
            complain(c, "key '%s' given twice", Keys[k].name);
            return false;
        }
        seen[k] = true;
        const key_def& d = Keys[k];
        std::vector<tag_ref> tags;
        switch (d.kind) {
        case KEY_TAG:
            // emplace_back gives the slot that resolve fills, so put_tags writes exactly that one
            // ref.
            if (!resolve(c, value, &tags.emplace_back())) return false;
            put_tags(t.record + d.offset, tags);
            break;
        case KEY_TEXT:
            texts[k] = value;
            break;
        case KEY_TAGS:
            if (!resolve_list(c, value, tags)) return false;
            if (tags.size() > CMD_FORMAT_TAGS) {
                complain(c, "%s lists %zu tags; a format holds at most %d", d.name, tags.size(), CMD_FORMAT_TAGS);
                return false;
            }
            counts[k] = tags.size();
            put_tags(t.record + d.offset, tags);
            break;
        case KEY_LINES:
            if (!resolve_list(c, value, tags)) return false;
            // Each line tag takes CMD_LINE_SIZE bytes; an empty lines= value leaves the table
            // without records.
            t.lines.resize(tags.size() * CMD_LINE_SIZE);
            put_tags(t.lines.data(), tags);
            break;
        }
    }
    // Templates last: they are checked against their tag lists.
    for (size_t k = 0; k < KEY_COUNT; ++k) {
        // The list key is found by name, so source is checked against the count of source_tags; a
        // template that was not given is checked as empty with a count of 0.
        if (Keys[k].kind != KEY_TEXT) continue;
        size_t list = 0;
        while (std::strcmp(Keys[list].name, Keys[k].tags) != 0) ++list;
        if (!check_template(c, Keys[k].name, texts[k], counts[list])) return false;
        // No terminator is copied: the record was zeroed and the template is shorter than its
        // field, so a zero byte follows it.
        if (!texts[k].empty()) std::memcpy(t.record + Keys[k].offset, texts[k].data(), texts[k].size());
    }
    return true;
}

// The narrow or wide version is chosen here; an encoding or write failure is reported with
// ct_write_text and gives KSCT_FAIL.
int write_archive(const char* out_path, const std::vector<ct_table_out>& tables, bool narrow) {
    std::string bytes;
    int rc = ct_encode(tables.data(), static_cast<uint32_t>(tables.size()),
                       narrow ? CT_VERSION_NARROW : CT_VERSION_WIDE, bytes);
    if (rc == CTW_OK) rc = ct_write_file(out_path, bytes);
    if (rc != CTW_OK) {
        std::fprintf(stderr, "ksct: %s: %s\n", out_path, ct_write_text(rc));
        return KSCT_FAIL;
    }
    return KSCT_OK;
}

}  // namespace

int ksct_build(const char* commands_path, const char* out_path, bool narrow) {
    std::string text;
    if (ksct_read_file(commands_path, text) != 0) {
        std::fprintf(stderr, "ksct: %s: %s\n", commands_path, std::strerror(errno));
        return KSCT_FAIL;
    }
    parse_ctx c = {commands_path, 0, 0};
    std::vector<command_table> commands;
    std::string_view rest = text;
    while (!rest.empty()) {
        size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        // A final line without '\n' is still taken; c.line counts blank and comment lines too, so
        // messages match the file's numbering.
        rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
        ++c.line;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        while (!line.empty() && blank(line.front())) line.remove_prefix(1);
        while (!line.empty() && blank(line.back())) line.remove_suffix(1);
        // A '#' after leading blanks still starts a comment, since blanks are stripped first.
        if (line.empty() || line.front() == '#') continue;
        command_table t;
        // A bad line is reported and dropped and parsing goes on, so one run lists every bad line;
        // only good commands are kept.
        if (parse_command(c, line, t)) commands.push_back(std::move(t));
    }
    if (c.errors) return KSCT_FAIL;

    std::vector<ct_table_out> tables;
    for (const command_table& t : commands) {
        // One table per command, in file order, with the record as header and the line tags as
        // records; the pointers refer into commands, which lives until the write is done.
        ct_table_out o{};
        std::memcpy(o.name, t.name, CT_NAME_SIZE);
        o.header = t.record;
        o.header_length = CMD_RECORD_SIZE;
        o.records = t.lines.data();
        o.record_size = CMD_LINE_SIZE;
        o.record_count = static_cast<uint32_t>(t.lines.size() / CMD_LINE_SIZE);
        tables.push_back(o);
    }
    return write_archive(out_path, tables, narrow);
}

int ksct_global(const char* out_path, int argc, char** args, bool narrow) {
    parse_ctx c = {nullptr, 0, 0};
    std::vector<uint8_t> records;
    for (int i = 0; i < argc; ++i) {
        c.line = i + 1;
        std::string_view arg = args[i];
        size_t eq = arg.find('=');
        std::string id(arg.substr(0, eq == std::string_view::npos ? 0 : eq));
        char* end = nullptr;
        errno = 0;
        unsigned long long v = std::strtoull(id.c_str(), &end, 10);
        // Refused, for example: "go" (no '='), "=go" (empty id), "12x=go", "4294967296=go" (one
        // past UINT32_MAX), and any id with a leading '-', which strtoull would otherwise accept.
        if (eq == std::string_view::npos || id.empty() || *end || errno || id[0] == '-' || v > UINT32_MAX) {
            complain(c, "expected ID=TAG with a number ID, found '%s'", args[i]);
            // A bad argument is reported and skipped, so every bad one is listed before the run
            // fails.
            continue;
        }
        tag_ref ref;
        if (!resolve(c, arg.substr(eq + 1), &ref)) continue;
        uint8_t rec[CT_GLOBAL_RECORD];
        ct_put32(rec, static_cast<uint32_t>(v));
        ct_put_tag_ref(rec + 4, ref);
        records.insert(records.end(), rec, rec + sizeof rec);
    }
    if (c.errors) return KSCT_FAIL;
    ct_table_out o{};
    // A single table named GLOBAL without a header; o{} zeroes the rest of the name, and with no
    // arguments an empty table is still written.
    std::memcpy(o.name, "GLOBAL", 6);
    o.records = records.data();
    o.record_size = CT_GLOBAL_RECORD;
    o.record_count = static_cast<uint32_t>(records.size() / CT_GLOBAL_RECORD);
    return write_archive(out_path, std::vector<ct_table_out>{o}, narrow);
}

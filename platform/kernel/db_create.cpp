// kernel_db_create: reads a definitions text (env, task and tag statements)
// and writes a fresh tag file beside the old one, renamed into place only
// when complete, so a bad definition never spoils a working database.
#include "platform/kernel/tagfile.h"

#include "platform/base/base.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Indexed by type code: kernel_type_code returns the position of a matching name, and
// kernel_type_name maps a code back, so the order must follow TT_DIGITAL through TT_NONE.
constexpr const char* Type_names[] = {"digital", "analog", "float", "message", "long", "none"};

// One parsed tag statement; i32 holds digital, analog and long values, f64 float ones and text
// message ones, and all stay zero or empty when the statement gives no value.
struct tag_def {
    char name[KS_NAME_SIZE];
    int16_t type;
    int32_t i32;
    double f64;
    std::string text;
};

// line is kept so that check_tasks, which runs after the whole text is read, can still report the
// task's own line.
struct task_def {
    char name[KS_NAME_SIZE];
    char status[KS_NAME_SIZE];   // "" = none
    char message[KS_NAME_SIZE];
    int line;
};

// Everything parsed from the definitions; tags keep statement order, and that order becomes each
// tag's index in the file.
struct defs {
    char env[DB_ENV_COUNT][DB_ENV_SIZE];
    std::vector<tag_def> tags;
    std::vector<task_def> tasks;
};

struct parse_error {
    char* buf;
    size_t size;
};

int fail(const parse_error& e, int line, const char* what, std::string_view detail = {}) {
    char where[24] = "";
    if (line > 0) std::snprintf(where, sizeof where, "line %d: ", line);
    if (e.buf && e.size)
        std::snprintf(e.buf, e.size, "%s%s%s%.*s", where, what, detail.empty() ? "" : ": ",
                      static_cast<int>(detail.size()), detail.empty() ? "" : detail.data());
    return line;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

// Next blank-separated word of s (s advances past it).
std::string_view next_word(std::string_view& s) {
    s = trim(s);
    size_t n = 0;
    while (n < s.size() && !is_blank(s[n])) ++n;
    std::string_view w = s.substr(0, n);
    s.remove_prefix(n);
    return w;
}

// A comment starts with '#' at the start of a line or after a blank.
std::string_view strip_comment(std::string_view line) {
    // Only a '#' at the start or after a blank opens a comment, so "a#b" stays one word.
    for (size_t i = 0; i < line.size(); ++i)
        if (line[i] == '#' && (i == 0 || is_blank(line[i - 1]))) return line.substr(0, i);
    return line;
}

int find_def(const defs& d, std::string_view name) {
    for (size_t i = 0; i < d.tags.size(); ++i)
        if (name == d.tags[i].name) return static_cast<int>(i);
    return -1;
}

// A name of 16 characters or more is refused even if its cut copy matched a runtime value name.
int parse_env(defs& d, std::string_view rest, int line, const parse_error& e) {
    std::string_view name = next_word(rest);
    std::string_view value = trim(rest);
    char key[16];
    ks_copy(key, name);
    int i = db_env_index(key);
    if (i < 0 || name.size() >= sizeof key) return fail(e, line, "unknown runtime value", name);
    if (value.empty()) return fail(e, line, "runtime value without a value", name);
    if (ks_copy(d.env[i], value) >= sizeof d.env[i]) return fail(e, line, "runtime value too long", name);
    return 0;
}

int parse_task(defs& d, std::string_view rest, int line, const parse_error& e) {
    task_def t{};
    t.line = line;
    std::string_view name = next_word(rest);
    if (name.empty()) return fail(e, line, "task without a name");
    // Checks run in order: name length, table room, then duplicates, so the first problem on the
    // line is the one reported.
    if (ks_copy(t.name, name) >= sizeof t.name) return fail(e, line, "task name too long", name);
    if (d.tasks.size() >= DB_MAX_TASKDEFS) return fail(e, line, "too many tasks");
    for (const task_def& o : d.tasks)
        if (name == o.name) return fail(e, line, "task defined twice", name);
    // Each further word must be status=TAG or message=TAG; a repeated key overwrites the earlier
    // tag name, and tag existence is checked later in check_tasks.
    for (std::string_view w = next_word(rest); !w.empty(); w = next_word(rest)) {
        size_t eq = w.find('=');
        std::string_view key = w.substr(0, eq), val = eq == w.npos ? std::string_view{} : w.substr(eq + 1);
        char* field = key == "status" ? t.status : key == "message" ? t.message : nullptr;
        if (!field || val.empty()) return fail(e, line, "expected status=TAG or message=TAG", w);
        if (ks_strlcpy(field, val, KS_NAME_SIZE) >= KS_NAME_SIZE) return fail(e, line, "tag name too long", val);
    }
    d.tasks.push_back(t);
    return 0;
}

int parse_tag(defs& d, std::string_view rest, int line, const parse_error& e) {
    tag_def t{};
    std::string_view name = next_word(rest);
    std::string_view type = next_word(rest);
    // The value is the rest of the line after trimming, so a message value may contain blanks.
    std::string_view value = trim(rest);
    if (name.empty() || type.empty()) return fail(e, line, "expected: tag NAME TYPE [VALUE]");
    if (ks_copy(t.name, name) >= sizeof t.name) return fail(e, line, "tag name too long", name);
    if (find_def(d, name) >= 0) return fail(e, line, "tag defined twice", name);
    if (d.tags.size() >= DB_MAX_TAGS) return fail(e, line, "too many tags");
    char tname[16];
    ks_copy(tname, type);
    t.type = static_cast<int16_t>(kernel_type_code(tname));
    // As in parse_env, a type word of 16 characters or more is refused even if its cut copy
    // matches a type name.
    if (t.type < 0 || type.size() >= sizeof tname) return fail(e, line, "unknown tag type", type);
    if (!value.empty()) {
        if (t.type == TT_MESSAGE) {
            if (value.size() > KS_MSG_MAX) return fail(e, line, "message value too long", name);
            t.text = std::string(value);
        } else {
            std::string v(value);
            // Numeric types go through kernel_parse_number, so "none" with a value fails here; for
            // example, analog 40000 is beyond INT16_MAX and is refused.
            if (kernel_parse_number(t.type, v.c_str(), &t.i32, &t.f64) != KE_OK)
                return fail(e, line, "value does not fit the tag's type", value);
        }
    }
    d.tags.push_back(std::move(t));
    return 0;
}

// Task statements may name tags defined further down: checked at the end.
int check_tasks(const defs& d, const parse_error& e) {
    for (const task_def& t : d.tasks) {
        // -2 marks "no tag named", kept apart from find_def's -1 for a name that matches no tag.
        int s = t.status[0] ? find_def(d, t.status) : -2;
        int m = t.message[0] ? find_def(d, t.message) : -2;
        if (s == -1) return fail(e, t.line, "unknown status tag", t.status);
        if (m == -1) return fail(e, t.line, "unknown message tag", t.message);
        if (s >= 0 && d.tags[s].type != TT_DIGITAL && d.tags[s].type != TT_ANALOG)
            return fail(e, t.line, "status tag must be digital or analog", t.status);
        if (m >= 0 && d.tags[m].type != TT_MESSAGE) return fail(e, t.line, "message tag must be a message", t.message);
    }
    return 0;
}

int parse_defs(defs& d, std::string_view text, const parse_error& e) {
    int line = 0;
    // The line == 0 test runs the body once even for an empty text; a text ending in '\n' stops
    // without counting an extra line.
    while (!text.empty() || line == 0) {
        ++line;
        size_t nl = text.find('\n');
        std::string_view l = strip_comment(text.substr(0, nl));
        text = nl == text.npos ? std::string_view{} : text.substr(nl + 1);
        std::string_view word = next_word(l);
        int r = 0;
        if (word.empty()) r = 0;
        else if (word == "env") r = parse_env(d, l, line, e);
        else if (word == "task") r = parse_task(d, l, line, e);
        else if (word == "tag") r = parse_tag(d, l, line, e);
        else r = fail(e, line, "unknown statement", word);
        if (r) return r;
    }
    // Parse errors stop at the first bad line, and only a fully parsed text reaches the
    // cross-check of task tag names.
    return check_tasks(d, e);
}

tag_ref ref_of(const defs& d, const char* name) {
    // An empty name (no status or message given) becomes NO_TAG rather than a search.
    int i = name[0] ? find_def(d, name) : -1;
    if (i < 0) return NO_TAG;
    return tag_ref{static_cast<uint16_t>(d.tags[i].type), static_cast<uint16_t>(i)};
}

// The mutexes live in a file mapped by several processes, so they are process-shared, and robust
// so that robust_lock can recover one whose holder died.
void init_mutex(pthread_mutex_t* m) {
    pthread_mutexattr_t a;
    pthread_mutexattr_init(&a);
    pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
    pthread_mutexattr_settype(&a, PTHREAD_MUTEX_ERRORCHECK);
    pthread_mutex_init(m, &a);
    pthread_mutexattr_destroy(&a);
}

// Fills a zeroed mapping of the whole file.
void fill(db_header* h, const defs& d, size_t size) {
    // ftruncate in write_file supplies the zero bytes, so fields not set here start at zero.
    std::memcpy(h->magic, DB_MAGIC, sizeof DB_MAGIC);
    h->version = DB_VERSION;
    h->header_size = sizeof(db_header);
    h->file_size = size;
    h->tag_count = static_cast<uint32_t>(d.tags.size());
    h->taskdef_count = static_cast<uint32_t>(d.tasks.size());
    init_mutex(&h->mutex);
    init_mutex(&h->user_lock);
    std::memcpy(h->env, d.env, sizeof h->env);
    for (size_t i = 0; i < d.tasks.size(); ++i) {
        ks_copy(h->taskdefs[i].name, d.tasks[i].name);
        h->taskdefs[i].status_tag = ref_of(d, d.tasks[i].status);
        h->taskdefs[i].message_tag = ref_of(d, d.tasks[i].message);
    }
    db_tag* tags = db_tags(h);
    // Message texts follow the tag array, one KS_MSG_MAX slot per message tag in tag order.
    // Example: 3 tags of which 2 are message tags put texts at header + 3 tags, then 2048 bytes
    // further.
    uint64_t text_off = sizeof(db_header) + d.tags.size() * sizeof(db_tag);
    for (size_t i = 0; i < d.tags.size(); ++i) {
        const tag_def& s = d.tags[i];
        db_tag& t = tags[i];
        ks_copy(t.name, s.name);
        t.type = s.type;
        t.i32 = s.i32;
        t.f64 = s.f64;
        if (s.type == TT_MESSAGE) {
            t.text_off = static_cast<uint32_t>(text_off);
            t.length = static_cast<uint16_t>(s.text.size());
            std::memcpy(db_text(h, &t), s.text.data(), s.text.size());
            text_off += KS_MSG_MAX;
        }
    }
}

int write_file(const char* path, const defs& d, const parse_error& e) {
    // Same layout as fill: header, tag array, one text slot per message tag.
    uint64_t size = sizeof(db_header) + d.tags.size() * sizeof(db_tag);
    for (const tag_def& t : d.tags)
        if (t.type == TT_MESSAGE) size += KS_MSG_MAX;
    // text_off is stored as 32 bits, so a file beyond UINT32_MAX could not address its texts.
    if (size > UINT32_MAX) return fail(e, 0, "too many message tags"), -1;
    std::string tmp = std::string(path) + ".XXXXXX";
    // The new file is built under a unique name beside path, so a failure at any step leaves the
    // existing database as it was.
    int fd = mkstemp(tmp.data());
    if (fd < 0) return fail(e, 0, "cannot create the tag file", std::strerror(errno)), -1;
    int err = 0;
    void* base = MAP_FAILED;
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) err = errno;
    else if ((base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)) == MAP_FAILED) err = errno;
    if (!err) {
        fill(static_cast<db_header*>(base), d, size);
        // Data must reach the file before the rename makes it visible under path.
        if (msync(base, size, MS_SYNC) != 0) err = errno;
        munmap(base, size);
    }
    // Widens the permissions mkstemp gives so other users of the group can open the database.
    if (!err && fchmod(fd, 0664) != 0) err = errno;
    sys_close(fd);
    // rename replaces path in one step, so openers see either the old file or the complete new
    // one.
    if (!err && rename(tmp.c_str(), path) != 0) err = errno;
    if (err) {
        unlink(tmp.c_str());
        return fail(e, 0, "cannot write the tag file", std::strerror(err)), -1;
    }
    return 0;
}

}  // namespace

int kernel_type_code(const char* name) {
    for (int i = 0; i <= TT_NONE; ++i)
        if (name && std::strcmp(name, Type_names[i]) == 0) return i;
    return -1;
}

const char* kernel_type_name(int16_t type) { return type >= 0 && type <= TT_NONE ? Type_names[type] : "?"; }

int kernel_parse_number(int16_t type, const char* text, int32_t* i, double* f) {
    // A leading blank or newline is refused, since strtod and strtoll would otherwise skip it.
    if (!text || !*text || is_blank(*text) || *text == '\n') return KE_TYPE;
    char* end = nullptr;
    errno = 0;
    if (type == TT_FLOAT) {
        double v = std::strtod(text, &end);
        // A nonzero *end means trailing characters, for example "12x", and ERANGE means overflow;
        // both are rejected.
        if (*end || errno == ERANGE) return KE_TYPE;
        *f = v;
        return KE_OK;
    }
    if (type != TT_DIGITAL && type != TT_ANALOG && type != TT_LONG) return KE_TYPE;
    long long v = std::strtoll(text, &end, 10);
    // Digital and analog share the 16-bit range (digital is not limited to 0 and 1); long takes
    // the 32-bit range.
    long long lo = type == TT_LONG ? INT32_MIN : INT16_MIN, hi = type == TT_LONG ? INT32_MAX : INT16_MAX;
    if (*end || errno == ERANGE || v < lo || v > hi) return KE_TYPE;
    *i = static_cast<int32_t>(v);
    return KE_OK;
}

// Returns 0, the number of the first bad line from parsing, or -1 for a missing argument or a
// write failure; err is emptied first so success leaves it empty.
int kernel_db_create(const char* path, const char* defs_text, char* err, size_t errsize) {
    parse_error e{err, errsize};
    if (err && errsize) err[0] = '\0';
    if (!path || !*path || !defs_text) return fail(e, 0, "no tag file or definitions"), -1;
    defs d{};
    int r = parse_defs(d, defs_text, e);
    if (r) return r;
    return write_file(path, d, e);
}

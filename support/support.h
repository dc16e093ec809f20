// The runtime support library: CT archive access, the message catalogue,
// the path model, tag-value expansion of format texts, the library's own
// formatter, spooler requests, and date, time, code pages and language.
//
// One header for the whole library, in one section per module group.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "platform/kernel/kernel.h"

// ===========================================================================
// Formatted output engine (ks_sprintf)
// ---------------------------------------------------------------------------
// The library's own formatter.  Conversions: d i u o x X c s f e E g G, the
// flags '-' or '+' (one of them), '0', a width and a precision (digits or
// '*', taking the next int argument), an optional 'l', and "%%".  Any other
// conversion character is written as it is and takes no argument.
// Floating numbers use this library's notations: digit-by-digit generation,
// a three-digit exponent ("1.5e+000"), "+INF", "-INF" and "NaN".
//
// Arguments: an int for d i u o x X c and '*'; with 'l' a long, of which the
// low 32 bits are used (integers are 32-bit); a non-null text for s; a
// double for f e E g G.
//
// Every output is bounded: at most size - 1 characters and a terminator.
// Results are the length of the whole formatted text, so a result >= size
// tells the caller that the text was cut (as with ks_strlcpy).

// fmt_spec.flags
enum : unsigned {
    FMT_LONG = 1,      // 'l' given
    FMT_UNSIGNED = 2,  // u o x X
    FMT_UPPER = 4,     // X E G: upper-case letters
    FMT_TRIM = 8,      // drop trailing zeros of the decimals
};
constexpr int FMT_NONE = -1;  // width or precision not given
constexpr int FMT_STAR = -2;  // given as '*': fmt_parse leaves it to the caller
// Characters of one floating field: a longer one (a huge precision) is cut
// there, and its result counts only what was kept.
constexpr int FMT_FLOAT_MAX = 400;

// One conversion, filled by fmt_parse and consumed by the layout.
struct fmt_spec {
    int32_t value;   // the integer being formatted (fmt_int)
    int base;        // 8, 10, 16 for numbers; 0 for text (decides the layout)
    int width;       // minimum field width; FMT_NONE = none
    int precision;   // FMT_NONE = none
    char pad;        // '0' or ' '
    char justify;    // '-' left-justify, '+' show a plus sign, or ' '
    char sign;       // sign still to be written ('-', '+') or 0
    unsigned flags;  // FMT_*
};

// A bounded output: characters past the end are counted but not stored, and
// the stored text is always terminated.
struct fmt_out {
    char* pos;     // where the next character goes (null: store nothing)
    char* end;     // the byte kept for the terminator
    size_t total;  // length of the whole result, stored or cut
};
void fmt_out_init(fmt_out& out, char* buf, size_t size);
void fmt_put(fmt_out& out, char c);
void fmt_put_text(fmt_out& out, std::string_view text);
void fmt_put_repeat(fmt_out& out, char c, long count);  // count <= 0: nothing

// Parses one conversion (flags, width, precision, letter); format points just after the '%'.
// Fills spec (value 0, base, sign and flags cleared; a '*' width or
// precision is left as FMT_STAR for the caller to fill in that order) and
// returns the conversion character's position (the terminator when the
// format ends there).
const char* fmt_parse(const char* format, fmt_spec& spec);

// Lays text out by spec: base != 0 as a number (sign, zeros of the
// precision, padding), base 0 as a text (the precision cuts it).
void fmt_layout(fmt_out& out, std::string_view text, fmt_spec& spec);
void fmt_int(fmt_out& out, fmt_spec& spec);  // spec.value in spec.base
void fmt_fixed(fmt_out& out, double x, fmt_spec& spec);
void fmt_exp(fmt_out& out, double x, fmt_spec& spec);
void fmt_general(fmt_out& out, double x, fmt_spec& spec);
void fmt_special(fmt_out& out, double x, fmt_spec& spec);  // infinities, NaN
int decimal_exponent(double x);  // power of ten of the leading digit

// The conversions both front ends share once a value is at hand: an integer
// one (d i u o x X) and a floating one (f e E g G).  The conversion
// character sets base, signedness, case and notation on spec.
void fmt_integer(fmt_out& out, fmt_spec& spec, char conv, int32_t value);
void fmt_real(fmt_out& out, fmt_spec& spec, char conv, double x);

// Ordinary text of a format: writes the character at p, or '%' for "%%",
// and steps past it.  False, p unchanged, where a conversion begins.
bool fmt_literal(fmt_out& out, const char*& p);

int ks_sprintf(char* out, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int ks_vsprintf(char* out, size_t size, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));
// (formatter section end)

// ===========================================================================
// Message catalogue (msg_init, msg_load, msg_text)
// ---------------------------------------------------------------------------
// Every text shown is looked up by a short key in the catalogue built from
// the installation's message files msg/<language>/<name>.txt: "master",
// then the task's own file (whose entries replace those of "master"), plus
// "winsock" loaded by the network layer.  Keys match regardless of case.

// Sets the console code pages, empties the catalogue and loads "master" and
// the task's file.  -1 when the task's file cannot be loaded, else the
// number of keys added.
int msg_init(const char* task_name);

// Adds one message file (language null: the installation's).  Returns the
// number of new keys, or -1 when the file cannot be opened or an entry
// cannot be stored.
int msg_load(const char* file_name, const char* language);

// The text of key, or key itself (the same pointer) when the catalogue has
// none.  The text belongs to the catalogue.
const char* msg_text(const char* key);

// Formats the text of key with arguments of known kinds.  kinds holds one
// letter per argument, in order: 'd' int, 'c' int shown as a character,
// 's' non-null text, 'f' double.  A message file is outside data: when the
// text's conversions do not fit the kinds (an argument of another kind, or
// more arguments than given), or when the catalogue has no text for the
// key, the result is the key followed by the arguments, separated by
// blanks.  A text may use fewer arguments than given.  Output bounded as
// ks_sprintf; same result.  Texts printed on the console (INITFAIL, the
// banner) end with their own newline.
//   msg_format(buf, sizeof buf, "difnodes", "ss", src_node, dst_node);
// Kinds the system's keys are used with:
//   INITFAIL "d" (task id); difnodes "ss" (source node, destination node);
//   KSFM_002_NT "cff" (drive character, free bytes, free clusters: doubles,
//   as both can pass 32 bits); WINSOCK_019 "s" (node), WINSOCK_020..023
//   "d", WINSOCK_025 and WINSOCK_026 "s", the other banner keys "".
int msg_format(char* out, size_t size, const char* key, const char* kinds, ...);

void msg_reset();  // empties the catalogue (tests)
// (catalogue section end)

// ===========================================================================
// Date, time, code pages and language
// ---------------------------------------------------------------------------
// Console code pages: KSCODEPAGE names the installation's code page; unless
// it is a double-byte one (932, 936, 949, 950) the console's input and
// output code pages are set to 1252 before the message files are loaded.
// 0 when KSCODEPAGE is set (the decision is then kept), -1 when unset.
int codepage_init();
void codepage_console_setup();  // codepage_init and the console set-up
bool codepage_double_byte();    // the decision codepage_init made
void codepage_reset();          // forget the decision (tests)

// The two-letter language code from the first line of install/kslang.lst
// below the product root (KSPATH, else KSROOT), or null when it cannot be
// read.  The buffer is static; each call overwrites it.
const char* install_language();

// Today's local date: length 6 gives YYMMDD, any other length YY/MM/DD.
// Returns the characters written (bounded by size, as ks_sprintf).
int date_text(char* out, size_t size, int length);

// Seconds since 1970-01-01 00:00:00 UTC, also stored through seconds when
// not null; -1 outside 1970 ... 2038 or past the largest signed 32-bit
// count (2038-01-19 03:14:07).
int32_t utc_seconds(int32_t* seconds);
// The same count for one UTC calendar time (month 1 ... 12).
int32_t utc_seconds_of(int year, int month, int day, int hour, int minute, int second);
// (date section end)

// ===========================================================================
// Path model (norm_path, ks_path_*, make_full_path, fm_norm_path)
// ---------------------------------------------------------------------------
// One parsed path, whatever notation it came in: Windows ("C:\d\x"),
// network ("\\node\d\x"), node prefix ("a!b!/d/x"), node suffix
// ("x@node"), or bracketed lists ("NODE::DISK:[DIR.SUB]X.TXT").  Its
// system form is a Windows path built from node, device, dir and file.
#include <memory>

constexpr uint32_t NORM_PATH_MAGIC = 0x4E50;  // record is live
constexpr int32_t NORM_PATH_UNKNOWN = -1;     // type not yet determined

struct norm_path {
    char node[64];     // node name, empty for a local path
    char device[64];   // only its first character reaches the system form
    char dir[256];     // "/" separators; absolute when it begins with "/"
    char file[128];    // may hold "*" and "?"
    char wild[128];    // copy of file when that holds a wildcard
    char version[16];  // never used by this task
    char verwild[16];
    uint32_t dt;       // date-time of a directory entry, 0 after parsing
    uint32_t size;     // size of a directory entry, 0 after parsing
    int32_t type;      // NORM_PATH_UNKNOWN after every change
    uint32_t magic;    // NORM_PATH_MAGIC while live, 0 once freed
};

// Results of ks_path_stat.
enum : int {
    PATH_STAT_NONE = -1,      // does not exist (or no system form)
    PATH_STAT_DIR = 0,        // directory, hidden or system entry
    PATH_STAT_READONLY = 1,   // read-only file
    PATH_STAT_FILE = 3,       // any other file
};

constexpr size_t PATH_SYS_MAX = 512;   // a system form, NUL included
constexpr size_t FM_PATH_FIELD = 126;  // a command's source/destination field

// Records.  Every operation that takes a record refuses (null / -1) one
// that is not live; those that accept null allocate a new record, which
// the caller frees with ks_path_free.
norm_path* ks_path_alloc();
void ks_path_free(norm_path* np);
norm_path* ks_path_norm(norm_path* np, const char* text);
// System form into buf (at most size - 1 characters).  With a null buf a
// buffer of strlen(node) + strlen(dir) + strlen(file) + 10 bytes is
// allocated with malloc; the caller frees it.  Null on failure.
char* ks_path_sys(const norm_path* np, char* buf, size_t size);
norm_path* ks_path_set_dir(norm_path* np, const char* text);
// ".." or "[-]" goes up one level; "." or "[]" stays; a name is appended.
norm_path* ks_path_add_dir(norm_path* np, const char* name);
norm_path* ks_path_set_file(norm_path* np, const char* name);
norm_path* ks_path_set_ext(norm_path* np, const char* ext);
norm_path* ks_path_merge(norm_path* dst, const norm_path* src);
norm_path* ks_path_cwd(norm_path* np);
[[nodiscard]] int ks_path_mkdir(const norm_path* np);   // 0 or -1
int ks_path_stat(norm_path* np);                        // PATH_STAT_*; also stored in type
// The first directory of the list (commas, else semicolons; null: KSPATH)
// under which rel exists; null when none.
norm_path* ks_path_search(const char* list, const char* rel);
FILE* ks_path_fopen(const norm_path* np, const char* mode);

struct norm_path_free {
    void operator()(norm_path* np) const { ks_path_free(np); }
};
using norm_path_ptr = std::unique_ptr<norm_path, norm_path_free>;

// Texts.
// The environment variable into buf; null when unset or it does not fit.
char* ks_getenv(const char* name, char* buf, int size);
// Copies text into out, replacing each {NAME} by the variable's value.
char* ks_expand_env(const char* text, char* out, int size);

// Task level.
// The system form of rel taken below base (null: the current directory)
// into out[128].  0, or -1 when the form was cut to 127 characters.
int make_full_path(char* out, const char* base, const char* rel);
// Normalises a local path in place into its system form.  -1, leaving the
// text unchanged, when it cannot, or when the form does not fit size.
int fm_norm_path(char* path, size_t size = FM_PATH_FIELD);
// KSAPP/KSNAME/KSDOMAIN/KSUSER/subdir/file into out[256], creating the
// directories.  -1 (out empty, nothing created) when a runtime value is
// missing or empty, or the path does not fit.
int fm_task_file_path(char* out, const char* subdir, const char* file);

// The notations, shared by ks_path_norm and ks_path_set_dir: parse text
// into a cleared record; split_file also splits the file off the dir.
void path_parse_plain(norm_path* np, const char* text, bool split_file);
void path_parse_bracketed(norm_path* np, const char* text, bool split_file);
void path_split_file(norm_path* np);
inline bool path_live(const norm_path* np) { return np && np->magic == NORM_PATH_MAGIC; }
// (path section end)

// ===========================================================================
// CT archive reader
// ---------------------------------------------------------------------------
// A CT archive holds tables, each a header area and an array of equal-sized
// records, found through an index after the file header.  All integers are
// little-endian.  Version 0x0200 is the narrow layout (16-bit sizes),
// 0x0201 ... 0x0300 the wide one (32-bit sizes).

// Result codes of the CT operations (6 and 8 are not used).
enum : int {
    CT_OK = 0,
    CT_EOPEN = 1,      // the archive cannot be opened, or no memory for its state
    CT_ECLOSE = 2,     // closing the archive failed
    CT_ENOTOPEN = 3,   // the handle is not open
    CT_ESEEK = 4,      // a seek failed
    CT_ESHORT = 5,     // a read was short (file header, entry, header area, records)
    CT_EMAGIC = 7,     // the file does not begin with "CT"
    CT_EARG = 9,       // a required argument is null, or the buffer is too small
    CT_EINDEX = 10,    // index out of range, nothing selected, or table without data
    CT_ERANGE = 11,    // the records asked for lie beyond the record count
    CT_EVERSION = 12,  // version below 0x0200 or above 0x0300
};
const char* ct_result_text(int code);  // short text of a result code

constexpr uint16_t CT_MAGIC = 0x5443;           // "CT"
constexpr uint16_t CT_VERSION_NARROW = 0x0200;
constexpr uint16_t CT_VERSION_WIDE = 0x0300;    // what the writer uses for wide
constexpr uint16_t CT_VERSION_MAX = 0x0300;
constexpr uint32_t CT_HEADER_NARROW = 6;        // magic, version, 16-bit count
constexpr uint32_t CT_HEADER_WIDE = 8;          // magic, version, 32-bit count
constexpr uint32_t CT_ENTRY_NARROW = 22;
constexpr uint32_t CT_ENTRY_WIDE = 28;
constexpr size_t CT_NAME_SIZE = 10;             // table name, padded, maybe unterminated
constexpr size_t CT_PATH_SIZE = 128;            // full path of an archive, NUL included
constexpr size_t CT_STREAM_BUFFER = 8192;
constexpr uint32_t CT_TAG_REF_SIZE = 4;         // a tag_ref in a file: type, index
constexpr uint32_t CT_GLOBAL_RECORD = 8;        // global table: 32-bit id, tag_ref

// One index entry, always in the wide form (narrow entries are widened).
struct ct_index_entry {
    uint16_t type;
    char name[CT_NAME_SIZE];
    uint32_t data_offset;    // 0: the table has no data
    uint32_t header_length;
    uint32_t record_size;
    uint32_t record_count;
};

// The open archive, owned by its handle between ct_open and ct_close.
struct ct_state {
    FILE* file;
    int16_t mode;              // CT_MODE_READ
    uint32_t entry_position;   // file offset of the selected entry; 0 = none yet
    char path[CT_PATH_SIZE];
    char buffer[CT_STREAM_BUFFER];  // the stream's buffer
};
constexpr int16_t CT_MODE_READ = 1;

// Owned by the caller; filled by ct_open, entry by ct_select.
struct ct_handle {
    ct_state* state;           // null while not open
    uint16_t magic;
    uint16_t version;
    uint32_t table_count;
    ct_index_entry entry;      // the table last selected
};

// base may be null (the current directory); relative is taken below it.
[[nodiscard]] int ct_open(ct_handle* h, const char* base, const char* relative);
[[nodiscard]] int ct_select(ct_handle* h, uint32_t index);
// The selected table's header area into buf (size bytes of room): the
// whole header length, or CT_EARG when it does not fit.
[[nodiscard]] int ct_read_header(ct_handle* h, void* buf, size_t size);
// count records from record first into buf (size bytes of room).
[[nodiscard]] int ct_read_records(ct_handle* h, void* buf, size_t size, uint32_t first, uint32_t count);
[[nodiscard]] int ct_read_record(ct_handle* h, void* buf, size_t size, uint32_t index);
int ct_close(ct_handle* h);

// Global table lookup: fills refs[k] for ids[k] from <domain>/ct/global.ct
// of the application; the number found, or -1 when the runtime values or
// the archive are not available.  Refs not found are left as NO_TAG.
int ct_global_tags(tag_ref* refs, int count, const uint32_t* ids);
int ct_domain_tags(tag_ref* refs, int count, const uint32_t* ids, const char* app_dir, const char* domain);

// The reader's stream, shared by its modules: seek to an absolute offset,
// read up to n bytes (the count read; short at end of file or on error).
[[nodiscard]] int ct_stream_seek(ct_state* st, uint64_t offset);
size_t ct_stream_read(ct_state* st, void* buf, size_t n);

// Little-endian fields of the file.
inline uint16_t ct_get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t ct_get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline tag_ref ct_get_tag_ref(const uint8_t* p) { return tag_ref{ct_get16(p), ct_get16(p + 2)}; }

#include <string>
// Writing archives (tools and tests; the task never writes one).  One
// table to write: header area and records are copied as they are.
struct ct_table_out {
    uint16_t type;
    char name[CT_NAME_SIZE];
    const uint8_t* header;
    uint32_t header_length;
    const uint8_t* records;     // record_size * record_count bytes
    uint32_t record_size;
    uint32_t record_count;
};
enum : int {
    CTW_OK = 0,
    CTW_TOOBIG = 1,    // a size does not fit the layout, or the file passes 4 GiB
    CTW_VERSION = 2,   // not a version the reader accepts
    CTW_ARG = 3,       // null data for a non-empty area
    CTW_OPEN = 4,      // the output file cannot be created
    CTW_WRITE = 5,     // writing the output file failed
};
const char* ct_write_text(int code);
// Encodes the archive into out (replaced).  Tables follow the index in
// order, each header area then its records; no data offset is 0.
[[nodiscard]] int ct_encode(const ct_table_out* tables, uint32_t count, uint16_t version, std::string& out);
// Writes bytes to a host path, replacing the file.
[[nodiscard]] int ct_write_file(const char* host_path, std::string_view bytes);
inline void ct_put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void ct_put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void ct_put_tag_ref(uint8_t* p, tag_ref t) {
    ct_put16(p, t.type);
    ct_put16(p + 2, t.index);
}
// (CT section end)

// ===========================================================================
// Tag-value expansion (ks_tag_sprintf)
// ---------------------------------------------------------------------------
// Format texts whose conversions take their values from tags: the
// formatter's conversions, each reading the next tag of an array and
// converting its value from whatever type the tag has, plus 'B' (the
// digital state name; the precision picks the pair of names) and 'b'.

constexpr size_t TAG_TEXT_SIZE = 80;      // text form of a number
constexpr size_t TAG_SCRATCH_SIZE = 256;  // message text read for one conversion
constexpr size_t DIGITAL_NAME_SIZE = 64;  // one state name, NUL included

// Expands format into out (at most size - 1 characters and a terminator)
// and returns the number of characters written.  Each conversion and each
// '*' consumes one element of tags[0..count-1]; an element past the array
// is never read and counts as a tag that cannot be read.  A tag that cannot
// be read becomes "ERR" and the kernel's error number; expansion goes on.
int ks_tag_sprintf(int16_t task, size_t size, char* out, const char* format, const tag_ref* tags, int count);

// A value as ks_read left it for a tag of the given type (a message value
// points at its text).  Types without a value give 0, 0.0 and "".
int32_t tag_value_to_int(const tag_value* v, int16_t type);
int32_t tag_value_to_long(const tag_value* v, int16_t type);
double tag_value_to_double(const tag_value* v, int16_t type);
// The message text itself, or a static buffer the next call overwrites.
const char* tag_value_to_text(const tag_value* v, int16_t type);

// One name of the pair at index (0 OFF|ON, 1 FALSE|TRUE, 2 LOW|HIGH, 3 the
// catalogue's DIGOFF|DIGON; others as 0) into out: the first for state 0,
// the second for any other state.
void digital_state_name(char* out, size_t size, int index, int state);
// (tag expansion section end)

// ===========================================================================
// Spooler request
// ---------------------------------------------------------------------------
// The spooler task's request and reply tags are the message tags under
// these identifiers of the application's global table.
constexpr uint32_t SPOOL_REQUEST_ID = 30;
constexpr uint32_t SPOOL_REPLY_ID = 31;
constexpr size_t SPOOL_REQUEST_MAX = 1022;  // flags + ':' + data

// Results of spool_request (a positive n is the spooler's "NAKn").
enum : int {
    SPOOL_OK = 0,         // the spooler answered "ACK"
    SPOOL_NOREPLY = -1,   // the reply wait failed, or the reply is neither ACK nor NAK
    SPOOL_NOTAGS = -2,    // no spooler tags, a kernel call failed, or the reply tag is empty
    SPOOL_TOOLONG = -3,   // the request would exceed SPOOL_REQUEST_MAX
};

// Found once, kept for the life of the task; a failed set-up is retried.
struct spool_state {
    bool ready;
    tag_ref request;
    tag_ref reply;
};
extern spool_state Spool;

int spool_init();     // SPOOL_OK or SPOOL_NOTAGS
void spool_reset();   // forget the tags (tests start from a clean state)

// Hands "flags:file" to the spooler and waits for its answer.  With both
// B and L in the flags the data is a block of length bytes.
[[nodiscard]] int spool_request(int16_t task, const char* flags, const char* file, int length);
// (spool section end)

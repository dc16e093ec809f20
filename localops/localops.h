// Local file operations: the command front ends, which route each command
// to its local or remote form, and the local forms themselves, with the
// directory-scanning primitives they and the remote copy share.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/files/files.h"

// ===========================================================================
// Directory scanning (has_wild, last_component, find_*, name_list)
// ---------------------------------------------------------------------------

// A running directory search: the current entry and the search behind it.
// Attribute bits are those of platform/files (FA_HIDDEN, FA_SYSTEM,
// FA_VOLUME, FA_DIRECTORY, FA_READONLY).
struct find_state {
    uint32_t attributes;
    int64_t write_time;          // seconds since 1970 UTC (files_local_time)
    uint32_t size;               // low 32 bits
    char name[FILES_NAME_MAX];   // up to 259 characters, no directory part
    files_search* search;
};

// A plain file has none of the bits FA_NOT_PLAIN (hidden, system, volume
// label, directory).
inline bool is_plain_file(const find_state* fs) { return (fs->attributes & FA_NOT_PLAIN) == 0; }

// 1 when the text holds "*" or "?".
int has_wild(const char* text);
// Just after the last "\", ":", "/" or "]" (the whole path when none).
const char* last_component(const char* path);
char* last_component(char* path);

// Starts a search for the pattern and fills the first entry; null when
// nothing matches or the search cannot start.
find_state* find_first(const char* pattern);
// 0 with the next entry filled; otherwise nonzero (FL_NOMORE at the end).
int find_next(find_state* fs);
// Ends the search and frees the state; null is ignored.
void find_close(find_state* fs);

struct find_closer {
    void operator()(find_state* fs) const { find_close(fs); }
};
using find_ptr = std::unique_ptr<find_state, find_closer>;

// A list of collected names, in the order they were added.
constexpr size_t NAME_LIST_MAX = 128;   // 127 characters + NUL
struct name_list {
    char name[NAME_LIST_MAX];
    name_list* next;
};

// Appends a copy of the name (cut to 127 characters) at the end of the
// list; the new node, or null when memory is exhausted.
name_list* name_list_add(name_list** head, const char* name);
// Frees a node and returns the one after it.
name_list* name_list_pop(name_list* node);
// Frees the whole list.
void name_list_free(name_list* head);
// (directory scanning section end)

// ===========================================================================
// Local operations (l_copy, l_dir, l_type, l_ren, l_print, l_disk, l_del)
// ---------------------------------------------------------------------------
// Paths are local system paths, already normalised; those given as char*
// are command fields that an operation may change in place.  The results
// become the command's status.

enum : int {
    LOP_OK = 0,
    LOP_NOMATCH = 2,          // DIR or DELETE found nothing
    LOP_CANTOPEN = 12,        // source cannot be opened or matched nothing; copy
                              // refused; RENAME, PRINT or DISK failed
    LOP_READFAIL = 13,        // a read failed
    LOP_CANTCREATE = 14,      // destination or output file cannot be created
    LOP_WRITEFAIL = 15,       // a write failed, or files remained undeleted
    LOP_PRINT_REFUSED = 16,   // PRINT across two nodes, or a bad printer designation
    LOP_ACROSS_NODES = 97,    // COPY between two remote nodes, RENAME across nodes
};

constexpr size_t LOP_PATH_MAX = 512;   // a pattern's directory and a found name

// Copies one file, or every plain file a wildcard pattern matches into the
// destination taken as a directory.
int l_copy(const char* src, const char* dst);

// DIR and TYPE write the command's output file and show its first lines.
int l_dir(const char* pattern);
int l_type(const char* path);
// The listing line of one entry into out (at least DIR_LINE_SIZE bytes);
// null for a hidden or system entry, which is not listed.
constexpr size_t DIR_LINE_SIZE = 96;
char* dir_line(char* out, const find_state* fs);

int l_ren(const char* from, const char* to);   // 0 or LOP_CANTOPEN, no message

// Hands every plain file matching the pattern to the spooler.
int l_print(const char* printer, char* pattern);
// The walk over the plain files of a pattern: path (LOP_PATH_MAX bytes)
// receives each file's full path.  first_file turns the pattern's "\" into
// "/" in place.  next_file closes the search at the end and clears *search.
char* first_file(char* path, char* pattern, find_state** search);
char* next_file(char* path, find_state** search);
// Puts the entry's name after the last "/" of path (else after the last
// ":", else over the whole path); 0, or -1 when it would not fit in size.
int set_file_part(char* path, size_t size, const find_state* fs);

// Free space of a drive, reported on standard output.
int l_disk(const char* drive);
// The free-space text of the drive named by text into out (DISK_TEXT_SIZE
// bytes); 0, or -1 for a bad drive text or a failed query.
constexpr size_t DISK_TEXT_SIZE = 128;
int disk_free(const char* text, char* out);

// Deletes one file or every file a wildcard path matches (directories are
// passed over); writes no message.
int l_del(const char* path);
int isdir(const char* path);   // 1 when the path is an existing directory
// The path up to and including its last ":", "\", "/" or "]" into out.
void dir_prefix(const char* path, char* out, size_t size);
// (local operations section end)

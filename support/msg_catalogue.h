// The message catalogue's own declarations, shared by its modules: the
// tree of entries and the parsed form of one message-file line.
#pragma once
#include <cstddef>
#include <string_view>

// Result codes of the catalogue's internal operations.
enum : int {
    MSG_OK = 0,         // stored, or line parsed into an entry
    MSG_NOMEM = -1,     // an entry could not be stored
    MSG_SKIP = 1,       // line holds no entry (comment, empty, no text)
};

constexpr int MSG_LINE_MAX = 511;  // characters of one read of a message file

// One entry parsed from a line; both texts are terminated and point into
// the line buffer that was parsed.
struct msg_entry {
    const char* key;
    const char* text;
};

// Prepares and parses one line read from a message file (changed in place:
// tabs become spaces, escapes are resolved).  MSG_OK with entry filled,
// or MSG_SKIP.
int msg_parse_line(char* line, msg_entry& entry);

// Inserts key and text: a new key adds a node (*added = 1), a known key
// (any case) gets the new text and keeps the spelling of its first
// definition.  MSG_OK or MSG_NOMEM.
int msg_insert(const char* key, const char* text, int* added);

// Case-insensitive comparison of two keys (both folded to lower case).
int msg_key_compare(const char* a, const char* b);

// ksct, the tool that writes and shows CT archives: the command record's
// layout as the task reads it, and the operations of the tool's modules.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/kernel/kernel.h"

// The command record, the header area of one command table (150 bytes,
// little-endian).  Its records are 4-byte line tags.
constexpr size_t CMD_RECORD_SIZE = 150;
constexpr size_t CMD_OFF_CODE = 0;          // signed 16-bit command code
constexpr size_t CMD_OFF_TRIGGER = 2;
constexpr size_t CMD_OFF_POSITION = 6;
constexpr size_t CMD_OFF_SOURCE = 10;       // template, NUL-terminated
constexpr size_t CMD_OFF_SOURCE_TAGS = 60;  // CMD_FORMAT_TAGS tag_refs
constexpr size_t CMD_OFF_DEST = 76;
constexpr size_t CMD_OFF_DEST_TAGS = 126;
constexpr size_t CMD_OFF_COMPLETION = 142;
constexpr size_t CMD_OFF_STATUS = 146;
constexpr size_t CMD_TEMPLATE_SIZE = 50;    // 49 characters + NUL
constexpr int CMD_FORMAT_TAGS = 4;
constexpr uint32_t CMD_LINE_SIZE = 4;       // one line tag

// Exit codes of the tool.
enum : int {
    KSCT_OK = 0,
    KSCT_FAIL = 1,    // bad input or a failed read or write
    KSCT_USAGE = 2,   // bad command line
};

// Command codes by name; -1 when the word is none of them.
int ksct_code_of(std::string_view word);
const char* ksct_code_name(int code);  // "COPY" ... or null

// How many tag elements a template consumes when it is expanded: one per
// conversion and one per '*' ("%%" consumes none).
int ksct_template_tags(std::string_view text);

// ksct build: COMMANDS (a host path) into out_path.  Reports each bad line
// on standard error ("FILE:LINE: ...") and writes nothing then.
int ksct_build(const char* commands_path, const char* out_path, bool narrow);
// ksct global: ID=TAG arguments into a one-table archive.
int ksct_global(const char* out_path, int argc, char** args, bool narrow);
// ksct dump: header, index and decoded records on standard output.
int ksct_dump(const char* path);

// Reads a whole host file into data: 0, or -1 with errno set.
int ksct_read_file(const char* path, std::string& data);

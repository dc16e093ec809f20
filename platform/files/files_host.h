// Helpers shared by the modules of the files layer (not for other layers):
// the drive table of KSDRIVES, name ordering, and entries from host status.
#pragma once
#include <cstddef>
#include <string_view>
#include <sys/stat.h>

#include "platform/files/files.h"

// A host path being built in a fixed buffer; cut is set when it overflowed.
struct host_buf {
    char s[FILES_HOST_MAX];
    size_t n;
    bool cut;
    void clear() { s[0] = '\0'; n = 0; cut = false; }
    void add(std::string_view t);
    void add_component(std::string_view name);  // "/" between when needed
};

// The host directory of a drive letter ("/" when not listed in KSDRIVES),
// without a trailing "/" unless it is "/" itself.  listed tells whether
// KSDRIVES names the letter.
void drive_host_dir(char letter, host_buf* out, bool* listed);
// 1 when c is a path separator of the system ("\" or "/").
inline bool is_sep(char c) { return c == '\\' || c == '/'; }
inline bool has_drive(const char* p) {
    return ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':';
}
// Sort order of directory entries: regardless of case, then by bytes.
int name_order(const char* a, const char* b);
// 1 when both names are equal regardless of (ASCII) case.
bool name_equal_nocase(std::string_view a, std::string_view b);
// Maps a path into out (see files_host_path).
int map_path(const char* path, host_buf* out);
// An entry from the host status of host (following links; a broken link
// is a system entry).  FL_OK or the code of errno.
int entry_of(const char* host, std::string_view name, files_entry* out);

// l_disk and disk_free: the free space of a local drive, written on the
// task's standard output (no tag receives it).
#include "localops/localops.h"

#include "platform/base/base.h"
#include "support/support.h"
#include "task/task.h"

#include <cctype>
#include <cstdio>

namespace {

constexpr int DRIVE_LETTER_LAST = 13;   // a letter names drives A ... M
constexpr int DRIVE_LAST = 26;          // a number names drives 1 ... 26 (A ... Z)

// The drive number a text names (1 = A), or 0 when it names none.
int drive_number(const char* text) {
    int c = static_cast<unsigned char>(text[0]);
    int upper = std::toupper(c);
    if (upper >= 'A' && upper < 'A' + DRIVE_LETTER_LAST) return upper - 'A' + 1;
    if (!std::isdigit(c)) return 0;
    int n = 0;
    for (const char* p = text; std::isdigit(static_cast<unsigned char>(*p)) && n <= DRIVE_LAST; ++p)
        n = n * 10 + (*p - '0');
    return n >= 1 && n <= DRIVE_LAST ? n : 0;
}

}  // namespace

int disk_free(const char* text, char* out) {
    int drive = drive_number(text);
    if (drive == 0) return -1;
    files_space space{};
    if (files_drive_space(static_cast<char>('A' + drive - 1), &space) != FL_OK) return -1;
    // Both counts can pass 32 bits; the catalogue text shows them whole.
    msg_format(out, DISK_TEXT_SIZE, "KSFM_002_NT", "cff", text[0], static_cast<double>(space.free_bytes),
               static_cast<double>(space.free_clusters));
    return 0;
}

int l_disk(const char* drive) {
    char text[DISK_TEXT_SIZE];
    if (disk_free(drive, text) != 0) return LOP_CANTOPEN;
    std::fputs(text, stdout);
    std::fputs("\r\n", stdout);
    std::fflush(stdout);
    return LOP_OK;
}

// l_dir and dir_line: a local directory listing, one line per entry, into
// the command's output file, then shown in the command's line tags.
#include "localops/localops.h"

#include "platform/base/base.h"
#include "support/support.h"
#include "task/task.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int DIR_NAME_WIDTH = 49;

// The time columns: the 12-hour clock with "a" or "p", and a two-digit
// year (years before 2000 less 1900, later ones less 2000).
struct dir_time {
    int month, day, year, hour12, minute;
    char half;
};

void listing_time(int64_t when, dir_time* t) {
    files_time lt{};
    // A time the host cannot convert shows as the first time the date
    // fields of a listing can hold.
    if (files_local_time(when, &lt) != FL_OK) lt = files_time{1980, 1, 1, 0, 0, 0};
    t->month = lt.month;
    t->day = lt.day;
    t->year = lt.year < 2000 ? lt.year - 1900 : lt.year - 2000;
    t->hour12 = lt.hour % 12 == 0 ? 12 : lt.hour % 12;
    t->minute = lt.minute;
    t->half = lt.hour < 12 ? 'a' : 'p';
}

}  // namespace

char* dir_line(char* out, const find_state* fs) {
    if (fs->attributes & (FA_HIDDEN | FA_SYSTEM)) return nullptr;

    char name[DIR_NAME_WIDTH + 1];
    ks_copy(name, fs->name);
    if (!Fm_opts.names_unchanged) {
        if (char* dot = std::strchr(name, '.')) *dot = ' ';
    }
    char size[16];
    if (fs->attributes & FA_DIRECTORY)
        ks_copy(size, "<DIR>   ");
    else
        std::snprintf(size, sizeof size, "%8u", static_cast<unsigned>(fs->size));

    dir_time t;
    listing_time(fs->write_time, &t);
    std::snprintf(out, DIR_LINE_SIZE, "%-49.49s %8s  %2d-%2.2d-%2.2d  %2d:%2.2d%c", name, size, t.month,
                  t.day, t.year, t.hour12, t.minute, t.half);
    return out;
}

namespace {

// One line per match into the open output file.
int list_matches(const char* pattern) {
    find_ptr fs(find_first(pattern));
    if (!fs) {
        fm_error(msg_text("ERROPEN"), pattern);
        return LOP_NOMATCH;
    }
    do {
        char line[DIR_LINE_SIZE];
        if (dir_line(line, fs.get()) && tf_puts(line) != 0) return LOP_WRITEFAIL;
    } while (find_next(fs.get()) == 0);
    return LOP_OK;
}

}  // namespace

int l_dir(const char* pattern) {
    return tf_fill_and_show([pattern] { return list_matches(pattern); }, LOP_CANTCREATE);
}

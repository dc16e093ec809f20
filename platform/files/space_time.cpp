// Free space of a drive (the file system of its host directory) and file
// times in local time.
#include "platform/files/files.h"

#include <cerrno>
#include <ctime>
#include <sys/statvfs.h>

#include "platform/base/base.h"

using namespace files_internal;

int files_drive_space(char letter, files_space* out) {
    *out = files_space{};
    bool upper = letter >= 'A' && letter <= 'Z', low = letter >= 'a' && letter <= 'z';
    if (!upper && !low) return FL_BADARG;
    host_buf d;
    bool listed;
    drive_host_dir(letter, &d, &listed);
    if (sys_fault_hit("statvfs")) return files_error_code(errno);
    struct statvfs sv;
    if (statvfs(d.s, &sv) != 0) return files_error_code(errno);
    uint64_t unit = sv.f_frsize ? sv.f_frsize : sv.f_bsize;
    out->cluster_bytes = static_cast<uint32_t>(unit);
    out->sector_bytes = unit >= 512 ? 512 : static_cast<uint32_t>(unit);
    out->free_clusters = static_cast<uint64_t>(sv.f_bavail);
    out->free_bytes = out->free_clusters * unit;
    out->total_bytes = static_cast<uint64_t>(sv.f_blocks) * unit;
    return FL_OK;
}

int files_local_time(int64_t when, files_time* out) {
    *out = files_time{};
    time_t t = static_cast<time_t>(when);
    tzset();  // the zone may have changed since the last call
    struct tm tm;
    if (!localtime_r(&t, &tm)) return FL_IO;
    out->year = tm.tm_year + 1900;
    out->month = tm.tm_mon + 1;
    out->day = tm.tm_mday;
    out->hour = tm.tm_hour;
    out->minute = tm.tm_min;
    out->second = tm.tm_sec;
    return FL_OK;
}

// The current time as a signed 32-bit count of seconds since 1970-01-01
// 00:00:00 UTC, computed from the calendar (every fourth year a leap year,
// which holds for 1970 ... 2038).
#include <cstdint>
#include <ctime>

#include "support/support.h"

namespace {

constexpr int UTC_FIRST_YEAR = 1970;
constexpr int UTC_LAST_YEAR = 2038;
constexpr int64_t UTC_MAX = INT32_MAX;  // 2038-01-19 03:14:07

// Days before each month of a common year, minus one.
constexpr int Month_days[12] = {-1, 30, 58, 89, 119, 150, 180, 211, 242, 272, 303, 333};

}  // namespace

int32_t utc_seconds_of(int year, int month, int day, int hour, int minute, int second) {
    if (year < UTC_FIRST_YEAR || year > UTC_LAST_YEAR || month < 1 || month > 12) return -1;
    int64_t days = (year - 1901) / 4 + day + Month_days[month - 1] + int64_t{year} * 365 - 719066;
    if (!(year % 4 == 0 && month >= 3)) --days;
    int64_t t = ((days * 24 + hour) * 60 + minute) * 60 + second;
    // Late 2038 passes the signed 32-bit count: no wrap to a negative time.
    if (t < 0 || t > UTC_MAX) return -1;
    return static_cast<int32_t>(t);
}

int32_t utc_seconds(int32_t* seconds) {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    int32_t t = -1;
    if (gmtime_r(&now, &utc))
        t = utc_seconds_of(utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                           utc.tm_min, utc.tm_sec);
    if (seconds) *seconds = t;
    return t;
}

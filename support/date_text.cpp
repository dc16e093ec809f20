// Today's local date as a short text (the trace log file is named after
// it): YYMMDD or YY/MM/DD.
#include <ctime>

#include "support/support.h"

constexpr int DATE_COMPACT = 6;  // YYMMDD; any other length gives YY/MM/DD

int date_text(char* out, size_t size, int length) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!localtime_r(&now, &local)) local = std::tm{};
    const char* sep = length == DATE_COMPACT ? "" : "/";
    return ks_sprintf(out, size, "%02d%s%02d%s%02d", (local.tm_year + 1900) % 100, sep,
                      local.tm_mon + 1, sep, local.tm_mday);
}

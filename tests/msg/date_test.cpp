// Date and UTC seconds, the console code-page set-up and the language.
#include <gtest/gtest.h>

#include <climits>
#include <ctime>
#include <string>

#include "tests/msg/env_guard.h"
#include "platform/console/console.h"
#include "support/support.h"
#include "tests/testlib/testlib.h"

namespace {

// gm is the reference for every utc_seconds_of check: it turns a 1-based month and a full year
// into the 0-based month and years-since-1900 that std::tm expects, then converts the result as
// UTC through timegm.
time_t gm(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return timegm(&t);
}

// Steps from the epoch one day (86400 seconds) at a time until gmtime_r gives a year after 2037,
// so each calendar day of 1970 to 2037, leap days included, is compared once with timegm.
TEST(UtcSeconds, AgreesWithTimegmOnEveryDay1970To2037) {
    std::tm day{};
    for (time_t t = 0; ; t += 86400) {
        ASSERT_TRUE(gmtime_r(&t, &day));
        int year = day.tm_year + 1900;
        if (year > 2037) break;
        // A time of day that varies with the date.
        int hour = day.tm_yday % 24, minute = day.tm_mday * 2 % 60, second = (day.tm_mon * 7) % 60;
        // For 1 March 1972, tm_yday is 60 (31 January days and 29 February days before it),
        // tm_mday is 1 and tm_mon is 2, giving 12:02:14; hours, minutes and seconds all vary over
        // the run.
        time_t expected = gm(year, day.tm_mon + 1, day.tm_mday, hour, minute, second);
        ASSERT_EQ(utc_seconds_of(year, day.tm_mon + 1, day.tm_mday, hour, minute, second), expected)
            << year << "-" << day.tm_mon + 1 << "-" << day.tm_mday;
    }
}

// The table puts the days just before, on and after February 29 in the leap years 1972, 2000 and
// 2036 next to 1 March in the common years 1973 and 2001, and ends at the first second of 2038.
TEST(UtcSeconds, LeapDaysAndLimits) {
    struct c { int y, mo, d, h, mi, s; };
    const c leap[] = {
        {1972, 2, 28, 23, 59, 59}, {1972, 2, 29, 0, 0, 0}, {1972, 3, 1, 0, 0, 0},
        {1973, 3, 1, 0, 0, 0}, {2000, 2, 29, 12, 0, 0}, {2000, 3, 1, 0, 0, 0},
        {2001, 3, 1, 0, 0, 0}, {2036, 2, 29, 23, 59, 59}, {2036, 12, 31, 23, 59, 59},
        {2038, 1, 1, 0, 0, 0},
    };
    for (const auto& x : leap)
        EXPECT_EQ(utc_seconds_of(x.y, x.mo, x.d, x.h, x.mi, x.s), gm(x.y, x.mo, x.d, x.h, x.mi, x.s))
            << x.y << "-" << x.mo << "-" << x.d;
    EXPECT_EQ(utc_seconds_of(1970, 1, 1, 0, 0, 0), 0);
    // INT32_MAX, 2147483647 seconds, falls on 2038-01-19 03:14:07 UTC, the last second a signed
    // 32-bit count can hold; the result is -1 from the next second on and for a time before 1970,
    // rather than a wrapped value.
    EXPECT_EQ(utc_seconds_of(2038, 1, 19, 3, 14, 7), INT32_MAX);
    EXPECT_EQ(utc_seconds_of(2038, 1, 19, 3, 14, 8), -1);  // no wrap past 32 bits
    EXPECT_EQ(utc_seconds_of(2038, 12, 31, 23, 59, 59), -1);
    EXPECT_EQ(utc_seconds_of(2039, 1, 1, 0, 0, 0), -1);
    EXPECT_EQ(utc_seconds_of(1969, 12, 31, 23, 59, 59), -1);
}

// utc_seconds returns the current count and also stores it through a non-null pointer; bracketing
// it between two std::time calls allows for a second boundary passing during the call.
TEST(UtcSeconds, NowMatchesTheClockAndIsStored) {
    time_t before = std::time(nullptr);
    int32_t stored = 0;
    int32_t now = utc_seconds(&stored);
    time_t after = std::time(nullptr);
    EXPECT_EQ(now, stored);
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
    // A later call with a null pointer must still work and must not go backwards.
    EXPECT_GE(utc_seconds(nullptr), now);
}

// Gives the local date in the requested strftime format, as the expected text for date_text.
std::string local_date(const char* format) {
    time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, format, &tm);
    return buf;
}

// Length 6 asks date_text for yymmdd and length 8 for yy/mm/dd, both in local time, and the return
// value is the length asked for.
TEST(DateText, SixAndEightCharacters) {
    for (int length : {6, 8}) {
        const char* format = length == 6 ? "%y%m%d" : "%y/%m/%d";
        char out[16];
        std::string before, got;
        // If the local date changed during the date_text call, the reference texts differ and the
        // pair is read again, so a midnight boundary can't make the comparison fail.
        do {  // read again when midnight passed in between
            before = local_date(format);
            EXPECT_EQ(date_text(out, sizeof out, length), length);
            got = out;
        } while (before != local_date(format));
        EXPECT_EQ(got, before);
    }
    // With a 4-byte buffer, date_text still returns 8 but writes only 3 characters and the
    // terminator, so the return value is the full length and not what fit.
    char small[4];
    EXPECT_EQ(date_text(small, sizeof small, 8), 8);
    EXPECT_EQ(std::string(small).size(), 3u);
}

// Resetting both the code-page decision and the console before and after each test, with EnvGuard
// clearing KSCODEPAGE, makes every test start with nothing decided.
class CodePages : public ::testing::Test {
protected:
    void SetUp() override {
        codepage_reset();
        console_reset();
    }
    void TearDown() override {
        codepage_reset();
        console_reset();
    }
    EnvGuard env;
};

// With KSCODEPAGE unset, codepage_init returns -1 and the console gets Latin-1. The values 932,
// 936, 949 and 950 leave the console code page unset; any other value, even one that is not a
// number, gives Latin-1. Input and output code pages are always set alike.
TEST_F(CodePages, Latin1UnlessDoubleByte) {
    struct c { const char* value; int init; int console_cp; };
    const c cases[] = {
        {nullptr, -1, CONSOLE_CP_LATIN1}, {"932", 0, CONSOLE_CP_UNSET},
        {"936", 0, CONSOLE_CP_UNSET},     {"949", 0, CONSOLE_CP_UNSET},
        {"950", 0, CONSOLE_CP_UNSET},     {"1252", 0, CONSOLE_CP_LATIN1},
        {"850", 0, CONSOLE_CP_LATIN1},    {"abc", 0, CONSOLE_CP_LATIN1},
    };
    for (const auto& x : cases) {
        codepage_reset();
        console_reset();
        if (x.value)
            setenv("KSCODEPAGE", x.value, 1);
        else
            unsetenv("KSCODEPAGE");
        EXPECT_EQ(codepage_init(), x.init) << (x.value ? x.value : "unset");
        codepage_console_setup();
        EXPECT_EQ(console_output_cp(), x.console_cp) << (x.value ? x.value : "unset");
        EXPECT_EQ(console_input_cp(), x.console_cp) << (x.value ? x.value : "unset");
    }
}

// The first call finds no KSCODEPAGE and returns -1, leaving the choice open. Once 932 has been
// read, changing the variable to 1252 has no effect: double-byte stays in force, and the console
// set-up leaves the code page unset.
TEST_F(CodePages, DecisionIsKeptOnceMadeButRetriedWhileUnset) {
    EXPECT_EQ(codepage_init(), -1);
    setenv("KSCODEPAGE", "932", 1);
    EXPECT_EQ(codepage_init(), 0);
    EXPECT_TRUE(codepage_double_byte());
    setenv("KSCODEPAGE", "1252", 1);
    EXPECT_EQ(codepage_init(), 0);
    EXPECT_TRUE(codepage_double_byte());
    codepage_console_setup();
    EXPECT_EQ(console_output_cp(), CONSOLE_CP_UNSET);
}

class Language : public ::testing::Test {
protected:
    EnvGuard env;
    kstest::TempDir dir;
};

// install_language returns the first two letters of install/kslang.lst under KSROOT; when KSPATH
// names a single root, that root is used instead of KSROOT.
TEST_F(Language, FirstTwoLettersOfTheList) {
    put_file(dir / "install/kslang.lst", "de Deutsch\nen English\n");
    setenv("KSROOT", dir.path().c_str(), 1);
    const char* lang = install_language();
    ASSERT_NE(lang, nullptr);
    EXPECT_STREQ(lang, "de");
    // KSPATH comes first.
    kstest::TempDir other;
    put_file(other / "install/kslang.lst", "fr\n");
    setenv("KSPATH", other.path().c_str(), 1);
    EXPECT_STREQ(install_language(), "fr");
}

// With neither variable set the result is null. A KSPATH holding a ';'-separated list of roots, a
// root without the file and a root longer than 600 characters also give null.
TEST_F(Language, NoRootOrAListOfRootsGivesNull) {
    EXPECT_EQ(install_language(), nullptr);
    put_file(dir / "install/kslang.lst", "de\n");
    setenv("KSPATH", (dir.path() + ";" + dir.path()).c_str(), 1);
    EXPECT_EQ(install_language(), nullptr);
    setenv("KSPATH", (dir.path() + "/missing").c_str(), 1);
    EXPECT_EQ(install_language(), nullptr);
    // A root too long for a path gives no language.
    std::string longer = dir.path() + "/" + std::string(600, 'd');
    setenv("KSPATH", longer.c_str(), 1);
    EXPECT_EQ(install_language(), nullptr);
}

}  // namespace

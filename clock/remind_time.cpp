/*
 * Converts between seconds since 1970 UTC, calendar times without a zone, and the "yyyy-mm-dd
 * hh:nn:ss" text that reminders keep. Local times go through the C library's zone rules, and UTC
 * times through gmtime_r and timegm. Reading text checks the whole string and every field's range
 * before any conversion. TimeTextToUnix and UnixToTimeText chain the parse, or the format, with
 * the local conversion. TSystemClock reads the system wall clock in milliseconds.
 */
#include "clock/remind_time.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace wclk {

bool TDateTime::operator==(const TDateTime& o) const {
    return year == o.year && month == o.month && day == o.day && hour == o.hour && minute == o.minute &&
           second == o.second;
}

TDateTime UnixToDateTime(std::int64_t seconds, bool utc) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    if (utc)
        gmtime_r(&t, &tm);
    else
        localtime_r(&t, &tm);
    // tm_year counts from 1900 and tm_mon from 0, so May 2024 arrives as 124 and 4 and leaves as
    // 2024 and 5.
    return TDateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

std::int64_t DateTimeToUnix(const TDateTime& dt, bool utc) {
    std::tm tm{};
    tm.tm_year = dt.year - 1900;
    tm.tm_mon = dt.month - 1;
    tm.tm_mday = dt.day;
    tm.tm_hour = dt.hour;
    tm.tm_min = dt.minute;
    tm.tm_sec = dt.second;
    tm.tm_isdst = -1;  // the zone's rules decide whether summer time applies
    return static_cast<std::int64_t>(utc ? timegm(&tm) : mktime(&tm));
}

std::string DateTimeToTimeText(const TDateTime& dt) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", dt.year, dt.month, dt.day, dt.hour, dt.minute,
                  dt.second);
    return buf;
}

std::optional<TDateTime> TimeTextToDateTime(const std::string& text) {
    TDateTime dt;
    int used = 0;
    // %n stores how many bytes were read but does not count as a conversion, so the result must be
    // 6; comparing it with the size rejects trailing text such as "2024-05-01 12:00:00x".
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &dt.year, &dt.month, &dt.day, &dt.hour, &dt.minute,
                    &dt.second, &used) != 6 ||
        static_cast<std::size_t>(used) != text.size())
        return std::nullopt;
    // February allows 29 here, and the next check removes the 29th outside leap years: 1900 is not
    // a leap year (divisible by 100, not by 400), while 2000 is.
    static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (dt.year % 4 == 0 && dt.year % 100 != 0) || dt.year % 400 == 0;
    if (dt.year < 1 || dt.month < 1 || dt.month > 12 || dt.day < 1 || dt.day > days[dt.month - 1] ||
        (dt.month == 2 && dt.day == 29 && !leap) || dt.hour < 0 || dt.hour > 23 || dt.minute < 0 ||
        dt.minute > 59 || dt.second < 0 || dt.second > 59)
        return std::nullopt;
    return dt;
}

std::string UnixToTimeText(std::int64_t seconds) { return DateTimeToTimeText(UnixToLocal(seconds)); }

std::optional<std::int64_t> TimeTextToUnix(const std::string& text) {
    const auto dt = TimeTextToDateTime(text);
    if (!dt)
        return std::nullopt;
    return LocalToUnix(*dt);
}

std::string ShortTimeText(const TDateTime& dt) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d-%02d %02d:%02d", dt.month, dt.day, dt.hour, dt.minute);
    return buf;
}

std::int64_t TSystemClock::NowMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace wclk

// Times of the alarm clock: reminders keep their time as local text
// "yyyy-mm-dd hh:nn:ss"; files carry seconds since 1970-01-01 UTC. Local
// time goes through the system's time-zone rules (summer time included), so
// a time written and read back on one machine keeps its text.
//
// "Now" comes from a TClock, which tests replace with a fixed one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace wclk {

// A calendar date and time of day, without a zone.
struct TDateTime {
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    bool operator==(const TDateTime& o) const;
};

// Seconds since 1970-01-01 00:00 UTC to the local (or, with utc, the UTC) calendar time.
TDateTime UnixToDateTime(std::int64_t seconds, bool utc);
inline TDateTime UnixToLocal(std::int64_t seconds) { return UnixToDateTime(seconds, false); }
// The reverse. A local time that falls into a summer-time gap moves forward
// by the gap; one that occurs twice takes the zone's first choice.
std::int64_t DateTimeToUnix(const TDateTime& dt, bool utc);
inline std::int64_t LocalToUnix(const TDateTime& dt) { return DateTimeToUnix(dt, false); }

// "yyyy-mm-dd hh:nn:ss".
std::string DateTimeToTimeText(const TDateTime& dt);
// Reads that form; empty for any other text or an impossible date.
std::optional<TDateTime> TimeTextToDateTime(const std::string& text);

std::string UnixToTimeText(std::int64_t seconds);
// Empty for a text that does not read as a time.
std::optional<std::int64_t> TimeTextToUnix(const std::string& text);

// The short form of the list and the popup: "mm-dd hh:nn".
std::string ShortTimeText(const TDateTime& dt);

// Where "now" comes from: milliseconds since 1970-01-01 UTC.
class TClock {
public:
    virtual ~TClock() = default;
    virtual std::int64_t NowMs() const = 0;
};

class TSystemClock : public TClock {
public:
    std::int64_t NowMs() const override;
};

// A clock that stands still until moved (tests).
class TFixedClock : public TClock {
public:
    explicit TFixedClock(std::int64_t ms = 0) : _ms(ms) {}
    std::int64_t NowMs() const override { return _ms; }
    void Set(std::int64_t ms) { _ms = ms; }
    void Advance(std::int64_t ms) { _ms += ms; }

private:
    std::int64_t _ms;
};

}  // namespace wclk

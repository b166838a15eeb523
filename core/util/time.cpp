/*
 * Converts between time points, ISO 8601 text and milliseconds since 1970. Reading tries a
 * fixed-position parser first and falls back to a step-by-step one that also takes zone offsets, a
 * space or lower-case letters, and fractions of any length. Both paths check the calendar date and
 * end in the same range check, so text that is malformed or out of range gives nothing instead of
 * a wrong time. Writing always gives UTC with three decimals.
 */
#include "core/util/time.hpp"

#include <charconv>
#include <cstdio>

namespace quorvane {
namespace {

using namespace std::chrono;

// Reads exactly `count` digits. `pos` and `out` change only on success, so callers can chain calls
// with || and stop at the first mismatch.
bool read_digits(std::string_view text, size_t& pos, size_t count, int& out) {
    if (pos + count > text.size()) return false;
    int value = 0;
    for (size_t i = 0; i < count; ++i) {
        char c = text[pos + i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    pos += count;
    out = value;
    return true;
}

bool expect(std::string_view text, size_t& pos, char c) {
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date (the civil-from-days
// inverse in its usual era form); the date must already be valid.
long long days_from_civil(int y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day last; January and February belong to
    // the year before.
    y -= m <= 2 ? 1 : 0;
    // Division truncates toward zero, so negative years are shifted by 399 to round down: year -1
    // falls in era -1, not 0.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned year_of_era = static_cast<unsigned>(y - era * 400);
    // Days since 1 March: 1 March gives 0 and 1 January gives 306.
    const unsigned day_of_year = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // An era is 400 years, or 146097 days, and 719468 moves day 0 to 1970-01-01. That date has era
    // 4, year 369 and day 306 of it, so 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<long long>(day_of_era) - 719468;
}

// `m` must be 1 to 12, as it indexes the table.
unsigned days_in_month(int y, unsigned m) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : kDays[m - 1];
}

// The clock's nanosecond ticks reach only the years 1678 to 2261; a time
// outside them (a far-off year in a remote answer) is not one we can hold.
std::optional<TimePoint> representable(long long epoch_ms) {
    constexpr long long kLatest = duration_cast<milliseconds>(system_clock::duration::max()).count();
    constexpr long long kEarliest = duration_cast<milliseconds>(system_clock::duration::min()).count();
    // Compared in milliseconds before converting, since the conversion to finer ticks would
    // overflow.
    if (epoch_ms > kLatest || epoch_ms < kEarliest) return std::nullopt;
    return TimePoint{duration_cast<system_clock::duration>(milliseconds{epoch_ms})};
}

// The two shapes stored and sent everywhere here, "YYYY-MM-DDTHH:MM:SSZ" and
// "YYYY-MM-DDTHH:MM:SS.mmmZ", read at fixed places: a board parses tens of
// thousands of times. Anything else goes to the general reader.
std::optional<TimePoint> parse_common_shape(std::string_view text) {
    const size_t size = text.size();
    // The length test must come first: the fixed indexes below rely on it.
    if (size != 20 && size != 24) return std::nullopt;
    if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':' ||
        text[size - 1] != 'Z' || (size == 24 && text[19] != '.'))
        return std::nullopt;
    auto number = [&](size_t from, size_t count, int& out) {
        int value = 0;
        for (size_t i = from; i < from + count; ++i) {
            // A character below '0' wraps to a huge unsigned value, so the one comparison rejects
            // both sides of the digit range.
            const unsigned digit = static_cast<unsigned>(text[i] - '0');
            if (digit > 9) return false;
            value = value * 10 + static_cast<int>(digit);
        }
        out = value;
        return true;
    };
    int y, mo, d, h, mi, sec, ms = 0;
    if (!number(0, 4, y) || !number(5, 2, mo) || !number(8, 2, d) || !number(11, 2, h) || !number(14, 2, mi) ||
        !number(17, 2, sec) || (size == 24 && !number(20, 3, ms)))
        return std::nullopt;
    // The month is tested before days_in_month uses it. Second 60 is let through for leap seconds
    // and rolls over: 23:59:60 equals 00:00:00 of the next day.
    if (mo < 1 || mo > 12 || d < 1 || static_cast<unsigned>(d) > days_in_month(y, static_cast<unsigned>(mo)) ||
        h > 23 || mi > 59 || sec > 60)
        return std::nullopt;
    const long long seconds_since_epoch =
        days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 + mi * 60 + sec;
    return representable(seconds_since_epoch * 1000 + ms);
}

}  // namespace

std::string format_iso_time(TimePoint time) {
    // floor rounds toward the past also before 1970, so 1 ms before the epoch prints as
    // 1969-12-31T23:59:59.999Z; truncation would give negative clock parts there.
    auto ms = floor<milliseconds>(time);
    auto days = floor<std::chrono::days>(ms);
    year_month_day date{days};
    hh_mm_ss clock{ms - days};
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", int(date.year()),
                  unsigned(date.month()), unsigned(date.day()), int(clock.hours().count()),
                  int(clock.minutes().count()), int(clock.seconds().count()), int(clock.subseconds().count()));
    return buffer;
}

std::optional<TimePoint> parse_iso_time(std::string_view text) {
    if (auto common = parse_common_shape(text)) return common;
    size_t pos = 0;
    int y, mo, d, h, mi, s;
    if (!read_digits(text, pos, 4, y) || !expect(text, pos, '-') || !read_digits(text, pos, 2, mo) ||
        !expect(text, pos, '-') || !read_digits(text, pos, 2, d))
        return std::nullopt;
    if (pos >= text.size() || (text[pos] != 'T' && text[pos] != 't' && text[pos] != ' ')) return std::nullopt;
    ++pos;
    if (!read_digits(text, pos, 2, h) || !expect(text, pos, ':') || !read_digits(text, pos, 2, mi) ||
        !expect(text, pos, ':') || !read_digits(text, pos, 2, s))
        return std::nullopt;
    long long fraction_ms = 0;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        int digits = 0;
        long long scale = 100;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            // Only the first three digits count and the rest are dropped without rounding: ".5"
            // gives 500 and ".1239" gives 123.
            if (digits < 3) fraction_ms += (text[pos] - '0') * scale;
            scale /= 10;
            ++digits;
            ++pos;
        }
        if (digits == 0) return std::nullopt;
    }
    int offset_minutes = 0;
    if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
        ++pos;
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        int sign = text[pos] == '-' ? -1 : 1;
        ++pos;
        int oh, om;
        if (!read_digits(text, pos, 2, oh)) return std::nullopt;
        // The colon is optional, so "+02:30" and "+0230" both give 150 minutes.
        if (pos < text.size() && text[pos] == ':') ++pos;
        if (!read_digits(text, pos, 2, om)) return std::nullopt;
        offset_minutes = sign * (oh * 60 + om);
    } else {
        // A time without a zone is refused rather than taken as UTC or local time.
        return std::nullopt;
    }
    if (pos != text.size()) return std::nullopt;
    year_month_day date{year{y}, month{unsigned(mo)}, day{unsigned(d)}};
    if (!date.ok() || h > 23 || mi > 59 || s > 60) return std::nullopt;
    // The offset is subtracted to reach UTC: 12:00+02:00 becomes 10:00Z.
    const milliseconds since_epoch = sys_days{date}.time_since_epoch() + hours{h} + minutes{mi} + seconds{s} +
                                     milliseconds{fraction_ms} - minutes{offset_minutes};
    return representable(since_epoch.count());
}

long long epoch_milliseconds(TimePoint time) {
    return duration_cast<milliseconds>(time.time_since_epoch()).count();
}

TimePoint from_epoch_milliseconds(long long value) {
    // Does no range check, unlike the parsers, so the value must lie within what the clock can
    // hold.
    return TimePoint{duration_cast<system_clock::duration>(milliseconds{value})};
}

}  // namespace quorvane

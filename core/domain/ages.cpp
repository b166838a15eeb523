/*
 * Parses ISO time texts into epoch milliseconds and turns the distance to `now` into short labels.
 * Absent, empty and unparsable texts all become an empty optional first, so the label code has one
 * "unknown" case to handle.
 */
#include "core/domain/ages.hpp"

#include "core/util/time.hpp"

namespace quorvane::domain {

std::optional<long long> parse_time_milliseconds(std::string_view text) {
    if (text.empty()) return std::nullopt;
    auto parsed = parse_iso_time(text);
    if (!parsed) return std::nullopt;
    return epoch_milliseconds(*parsed);
}

std::optional<long long> parse_time_milliseconds(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return parse_time_milliseconds(std::string_view(*text));
}

std::string compact_age(const std::optional<std::string>& time, TimePoint now) {
    auto then = parse_time_milliseconds(time);
    if (!then) return "unknown";
    long long elapsed = epoch_milliseconds(now) - *then;
    long long minutes = elapsed > 0 ? elapsed / 60000 : 0;
    if (minutes < 1) return "now";
    if (minutes < 60) return std::to_string(minutes) + "m";
    long long hours = minutes / 60;
    if (hours < 48) return std::to_string(hours) + "h";
    long long days = hours / 24;
    if (days < 30) return std::to_string(days) + "d";
    // A month is 30 days and a year 12 of these, so 359 days read "11mo" and 360 days "1y".
    long long months = days / 30;
    if (months < 12) return std::to_string(months) + "mo";
    return std::to_string(months / 12) + "y";
}

std::string relative_time_text(const std::optional<std::string>& time, TimePoint now) {
    std::string age = compact_age(time, now);
    // These texts must match those of compact_age, or a label such as "now ago" would appear.
    if (age == "unknown") return age;
    if (age == "now") return "just now";
    return age + " ago";
}

}  // namespace quorvane::domain

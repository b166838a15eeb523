#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/util/clock.hpp"

namespace quorvane::domain {

// Milliseconds since the epoch of an ISO time text; nothing when the text is
// absent or does not parse, which the derivation treats as "no time".
std::optional<long long> parse_time_milliseconds(std::string_view text);
std::optional<long long> parse_time_milliseconds(const std::optional<std::string>& text);
inline std::optional<long long> parse_time_milliseconds(const std::string& text) {
    return parse_time_milliseconds(std::string_view(text));
}
inline std::optional<long long> parse_time_milliseconds(const char* text) {
    return parse_time_milliseconds(std::string_view(text));
}

// "now", "5m", "47h", "3d", "11mo", "2y"; "unknown" for an absent or
// unparsable time. Elapsed time is counted in whole minutes up to `now` and
// never negative, so a time in the future reads as "now".
std::string compact_age(const std::optional<std::string>& time, TimePoint now);

// "just now", "3h ago"; "unknown" for an absent or unparsable time.
std::string relative_time_text(const std::optional<std::string>& time, TimePoint now);

}  // namespace quorvane::domain

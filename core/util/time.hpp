#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/util/clock.hpp"

namespace quorvane {

// The system's own time text: ISO-8601 UTC with milliseconds and "Z", always
// 24 characters ("2026-12-15T11:14:08.123Z").
std::string format_iso_time(TimePoint time);

// Reads ISO-8601 texts as GitHub and this system write them: a date, "T", a
// time with optional fraction, and "Z" or a numeric offset. Returns nothing
// for anything else, and for a time outside the years 1678 to 2261, which
// the clock cannot hold.
std::optional<TimePoint> parse_iso_time(std::string_view text);

// Milliseconds since the Unix epoch, the unit the domain compares times in.
long long epoch_milliseconds(TimePoint time);
TimePoint from_epoch_milliseconds(long long milliseconds);

}  // namespace quorvane

/*
 * Keeps the latest quota reading of each GitHub resource until it is collected. Answer headers
 * pass through observe into a map guarded by a mutex, take_observations turns that map into JSON
 * and empties it, and merge_rate_limit_record lays the JSON over a stored record.
 */
#include "core/github/rate_limits.hpp"

#include <charconv>

#include "core/util/time.hpp"

namespace quorvane::github {
namespace {

// Accepts only a whole, non-negative decimal number: "12" gives 12, while "12s", "-1", an empty or
// an overflowing value give nothing, just like a missing header.
std::optional<long long> header_integer(const platform::HttpResponse& response, const char* name) {
    const std::string* text = response.header(name);
    if (!text || text->empty()) return std::nullopt;
    long long value = 0;
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc() || end != text->data() + text->size() || value < 0) return std::nullopt;
    return value;
}

}  // namespace

void RateLimitLedger::observe(std::string_view resource, const platform::HttpResponse& response, TimePoint seen) {
    auto remaining = header_integer(response, "x-ratelimit-remaining");
    if (!remaining) return;
    RateLimitReading reading{*remaining, header_integer(response, "x-ratelimit-limit"),
                             header_integer(response, "x-ratelimit-reset"), format_iso_time(seen)};
    std::lock_guard lock(mutex_);
    auto found = readings_.find(resource);
    if (found == readings_.end()) {
        readings_.emplace(std::string(resource), std::move(reading));
        return;
    }
    RateLimitReading& known = found->second;
    // Two absent reset times also count as the same window. With 40 known, a late answer saying 42
    // is dropped.
    bool same_window = known.reset_epoch_seconds == reading.reset_epoch_seconds;
    if (same_window && reading.remaining > known.remaining) return;
    known = std::move(reading);
}

Json RateLimitLedger::take_observations() {
    std::lock_guard lock(mutex_);
    Json record = Json::object();
    for (const auto& [resource, reading] : readings_) {
        Json entry = Json::object();
        entry["remaining"] = reading.remaining;
        if (reading.limit) entry["limit"] = *reading.limit;
        if (reading.reset_epoch_seconds) entry["reset"] = *reading.reset_epoch_seconds;
        entry["seenAt"] = reading.seen_at;
        record[resource] = std::move(entry);
    }
    // Cleared under the same lock as the copying, so a reading observed meanwhile lands in the
    // next record.
    readings_.clear();
    return record;
}

Json merge_rate_limit_record(const Json& stored, const Json& observations) {
    Json merged = stored.is_object() ? stored : Json::object();
    for (const auto& [resource, entry] : observations.items()) merged[resource] = entry;
    return merged;
}

}  // namespace quorvane::github

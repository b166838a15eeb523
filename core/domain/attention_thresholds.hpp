#pragma once

#include <optional>
#include <string>

#include "core/util/json.hpp"

namespace quorvane::domain {

// How long a wait may last before it is shown as elevated or overdue.
// Invariants (kept by the normalisation): both at least 1, and overdue not
// below elevated.
struct AttentionThresholds {
    long long elevated_after_hours = 24;
    long long overdue_after_hours = 72;
};

void to_json(Json& json, const AttentionThresholds& thresholds);

// Normalises a submitted or stored record: each field must be a finite JSON
// number not below 1, else its default is used; accepted values are rounded to
// the nearest whole number (halves up); finally overdue is raised to elevated
// when it is smaller. Anything that is not an object yields the defaults.
// Never fails.
AttentionThresholds normalise_attention_thresholds(const Json& value);

// The stored "attention_thresholds" setting text read back: the defaults when
// it is missing or not valid JSON, else the normalised record.
AttentionThresholds attention_thresholds_from_setting(const std::optional<std::string>& stored_text);

}  // namespace quorvane::domain

#pragma once

#include "core/store/database.hpp"
#include "core/util/clock.hpp"
#include "core/util/json.hpp"

namespace quorvane::store {

// The first-run record: {"version": positive whole number, "completedAt"?,
// "introSkippedAt"?} with the time members as ISO-8601 text.

// A missing record reads as {"version": 1}; a stored one keeps a positive
// whole `version` (else 1) and each time member only when it is text.
// Throws Error when the stored text is not valid JSON.
Json read_onboarding_state(StatementRunner& runner);

// Normalises `submitted` as the reader does, with each time member trimmed
// and dropped when blank (or not text), replaces the stored record with it
// and returns it. Never refuses a record: what cannot be used is dropped.
Json save_onboarding_state(StatementRunner& runner, const Clock& clock, const Json& submitted);

}  // namespace quorvane::store

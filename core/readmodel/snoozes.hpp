#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/domain/snooze.hpp"
#include "core/store/database.hpp"
#include "core/util/clock.hpp"

namespace quorvane::readmodel {

inline constexpr const char* kSnoozeWakeTimeInvalid = "The wake time is not a valid date and time.";
inline constexpr const char* kSnoozeWakeTimePassed = "Choose a wake time later than now.";

// Every stored snooze by pull-request id, woken ones included (see
// domain::snooze_holds). Throws Error on a store failure.
std::map<std::string, domain::Snooze> read_snoozes(store::StatementRunner& runner);

// Puts the pull request aside from the clock's time until `wakes_at` (an ISO
// time, stored in canonical form) or, without one, until someone else is
// active on it; a snooze already stored is replaced. Returns the snooze as
// stored. Throws Error "Pull request not found." outside the board scope,
// kSnoozeWakeTimeInvalid for a wake time that does not parse and
// kSnoozeWakeTimePassed for one not after now; nothing is stored then.
domain::Snooze snooze_pull_request(store::StatementRunner& runner, const Clock& clock, std::string_view pull_request_id,
                                   const std::optional<std::string>& wakes_at, const std::optional<std::string>& query);

// Forgets the pull request's snooze, if any: it is back on the board at once.
// Needs no board-scope check, so a snooze of a pull request that left the
// scope can still be cleared.
void wake_pull_request(store::StatementRunner& runner, std::string_view pull_request_id);

}  // namespace quorvane::readmodel

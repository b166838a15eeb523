#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/domain/pull_request_record.hpp"
#include "core/util/clock.hpp"
#include "core/util/json.hpp"

namespace quorvane::domain {

// A pull request the user put aside. Times are ISO-8601 texts as stored.
struct Snooze {
    std::string snoozed_at;
    // Nothing: it waits for new activity only ("until something new happens").
    std::optional<std::string> wakes_at;
};

void to_json(Json& json, const Snooze& snooze);  // {"snoozedAt", "wakesAt"?}

// The earliest commit, review or comment on the record made by someone other
// than the viewer strictly after `since`. The viewer's own pushes, reviews
// and replies are what putting a pull request aside usually follows, so they
// never count. Pure.
std::optional<TimePoint> first_activity_by_others(const PullRequestRecord& record, std::string_view viewer_login,
                                                  TimePoint since);

// Whether the pull request is still put aside at `now`: its wake time (when
// it has one) is still ahead and nobody else has been active on it since it
// was snoozed. A snooze whose start time does not parse holds nothing, so a
// damaged row can never hide a pull request for good. Pure.
bool snooze_holds(const Snooze& snooze, const PullRequestRecord& record, std::string_view viewer_login, TimePoint now);

}  // namespace quorvane::domain

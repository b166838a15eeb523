/*
 * Keeps the snoozes of pull requests in one table, at most one row per pull request. Snoozing
 * checks the board scope and then the wake time before it writes, so a refused request leaves the
 * table as it was. Reading applies no time filter and waking simply deletes the row, so deciding
 * whether a snooze still holds is left to the caller.
 */
#include "core/readmodel/snoozes.hpp"

#include "core/readmodel/board_scope.hpp"
#include "core/util/error.hpp"
#include "core/util/time.hpp"

namespace quorvane::readmodel {

std::map<std::string, domain::Snooze> read_snoozes(store::StatementRunner& runner) {
    std::map<std::string, domain::Snooze> snoozes;
    for (const store::Row& row :
         runner.select("select pull_request_id, snoozed_at, wakes_at from pull_request_snoozes")) {
        domain::Snooze snooze;
        snooze.snoozed_at = row.at("snoozed_at").get<std::string>();
        // A null wakes_at stays nullopt, which marks a snooze without a set end.
        if (row.at("wakes_at").is_string()) snooze.wakes_at = row.at("wakes_at").get<std::string>();
        snoozes.emplace(row.at("pull_request_id").get<std::string>(), std::move(snooze));
    }
    return snoozes;
}

domain::Snooze snooze_pull_request(store::StatementRunner& runner, const Clock& clock, std::string_view pull_request_id,
                                   const std::optional<std::string>& wakes_at,
                                   const std::optional<std::string>& query) {
    assert_pull_request_in_board_scope(runner, pull_request_id, query);
    // Read once, so the stored start and the wake-time check share one instant.
    const TimePoint now = clock.now();
    domain::Snooze snooze{format_iso_time(now), std::nullopt};
    if (wakes_at) {
        const std::optional<TimePoint> wake = parse_iso_time(*wakes_at);
        if (!wake) throw Error(kSnoozeWakeTimeInvalid);
        if (*wake <= now) throw Error(kSnoozeWakeTimePassed);
        snooze.wakes_at = format_iso_time(*wake);
    }
    // Both times are overwritten on conflict, so snoozing again without a wake time replaces an
    // earlier one with null.
    runner.execute(
        "insert into pull_request_snoozes (pull_request_id, snoozed_at, wakes_at) values ($1, $2, $3) "
        "on conflict (pull_request_id) do update set snoozed_at = excluded.snoozed_at, wakes_at = excluded.wakes_at",
        Json::array({std::string(pull_request_id), snooze.snoozed_at,
                     snooze.wakes_at ? Json(*snooze.wakes_at) : Json(nullptr)}));
    return snooze;
}

void wake_pull_request(store::StatementRunner& runner, std::string_view pull_request_id) {
    runner.execute("delete from pull_request_snoozes where pull_request_id = $1",
                   Json::array({std::string(pull_request_id)}));
}

}  // namespace quorvane::readmodel

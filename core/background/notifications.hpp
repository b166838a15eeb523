#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/background/notification_text.hpp"
#include "core/store/database.hpp"
#include "core/util/clock.hpp"
#include "core/util/json.hpp"

namespace quorvane::background {

// The pull requests that were the user's move at the end of a notifying
// cycle, and the scope they were read under: the board filter and the GitHub
// settings (accounts::filter_fingerprint), so a change of either starts a
// new baseline instead of telling of every pull request it brought in.
struct NotificationBaseline {
    std::string scope;
    std::vector<std::string> pull_request_ids;  // sorted, no duplicates

    bool operator==(const NotificationBaseline&) const = default;
};

// { scope, pullRequestIds }.
Json to_json(const NotificationBaseline& baseline);
// Nothing when the record is not a baseline (a damaged row starts afresh).
std::optional<NotificationBaseline> notification_baseline_from_json(const Json& record);

struct MoveSelection {
    // The moves that were not the user's at the previous cycle, in the order
    // given; none when this cycle only records the baseline.
    std::vector<MoveItem> newly_yours;
    // What the next cycle compares with.
    NotificationBaseline baseline;
};

// Which of `moves` (the user's moves now, read under `scope`) to tell of:
// those missing from `previous`. Without a previous baseline (the first
// cycle after setting up) or with one of another scope (the board filter or
// the GitHub settings changed), none: that cycle only records the baseline.
// A pull request that stopped being the user's move leaves the baseline, so
// it is told of again when it comes back (a repeated review request). Pure.
MoveSelection select_new_moves(const std::optional<NotificationBaseline>& previous, const std::string& scope,
                               const std::vector<MoveItem>& moves);

// The stored baseline, or nothing (none stored, or unreadable). Throws Error
// when the database fails.
std::optional<NotificationBaseline> read_notification_baseline(store::StatementRunner& runner);
// Throws Error.
void write_notification_baseline(store::StatementRunner& runner, const NotificationBaseline& baseline,
                                 const Clock& clock);
// Throws Error.
void forget_notification_baseline(store::StatementRunner& runner);

}  // namespace quorvane::background

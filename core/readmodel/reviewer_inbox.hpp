#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain/actor.hpp"
#include "core/domain/review_state.hpp"
#include "core/readmodel/board_scope.hpp"
#include "core/readmodel/pull_request_rows.hpp"
#include "core/store/database.hpp"
#include "core/util/clock.hpp"
#include "core/util/json.hpp"

namespace quorvane::readmodel {

// The reviewer inbox under a board filter: the query's filter membership when
// the query is non-empty after trimming (a query never synced has none, so the
// inbox is empty), else the default set; derived for the viewer at `now` with
// the board's last-seen times. Throws Error on a store failure.
domain::ReviewerInbox read_reviewer_inbox(store::StatementRunner& runner, TimePoint now,
                                          const std::optional<std::string>& query);
// The same with the board's items already read by the caller, the records
// read with the given child column set.
domain::ReviewerInbox read_reviewer_inbox(store::StatementRunner& runner, TimePoint now,
                                          const std::optional<std::string>& query,
                                          const std::vector<BoardItemRow>& board_items,
                                          ChildColumns children = ChildColumns::ForRecord);

// One pull request as the detail view asks for it.
struct PullRequestView {
    domain::ActorRecord viewer;
    std::vector<domain::ActorRecord> actors;
    domain::ReviewStateEntry item;
};

void to_json(Json& json, const PullRequestView& view);

// Raises "Pull request not found." when the id is outside the board scope of
// the query, has no row (any more), or is no longer open (inactive).
PullRequestView read_pull_request_view(store::StatementRunner& runner, TimePoint now, std::string_view pull_request_id,
                                       const std::optional<std::string>& query);

}  // namespace quorvane::readmodel

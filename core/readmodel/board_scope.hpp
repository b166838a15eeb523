#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/accounts/github_settings.hpp"
#include "core/store/database.hpp"
#include "core/util/json.hpp"

namespace quorvane::readmodel {

inline constexpr const char* kDefaultBoardId = "default-board";
inline constexpr const char* kPullRequestNotFound = "Pull request not found.";

// The pull requests the latest sync of the query matched under the stored
// settings, in search order (then by id). Throws Error.
std::vector<std::string> read_filter_membership_ids(store::StatementRunner& runner, std::string_view trimmed_query);

// Raises "Pull request not found." unless the id is in the board scope: the
// query's filter membership when the query is non-empty after trimming, else
// the unarchived items of the default board.
void assert_pull_request_in_board_scope(store::StatementRunner& runner, std::string_view pull_request_id,
                                        const std::optional<std::string>& query);

// The unarchived items of the default board, in the order they were added.
struct BoardItemRow {
    std::string pull_request_id;
    std::optional<std::string> notes;
    std::optional<std::string> last_seen_at;
};
std::vector<BoardItemRow> read_board_items(store::StatementRunner& runner);

// pull-request id → last_seen_at of the unarchived default-board items that
// have one.
std::map<std::string, std::string> last_seen_map(const std::vector<BoardItemRow>& items);
std::set<std::string> board_item_ids(const std::vector<BoardItemRow>& items);

// { localQueueState: { <id>: { notes? } } } over every unarchived item,
// whatever filter is applied.
Json board_state_json(const std::vector<BoardItemRow>& items);

}  // namespace quorvane::readmodel

/*
 * Answers which pull requests belong to the default board or to a search on it. Board items come
 * from their own table, without the archived ones, while a search uses memberships stored under a
 * fingerprint of the GitHub settings and the query. The helpers at the end reshape item rows
 * already read, so one read can serve several callers.
 */
#include "core/readmodel/board_scope.hpp"

#include "core/accounts/scope_keys.hpp"
#include "core/util/error.hpp"
#include "core/util/text.hpp"

namespace quorvane::readmodel {

namespace {

// An absent column and a null value both give nullopt.
std::optional<std::string> optional_text(const store::Row& row, const char* column) {
    auto found = row.find(column);
    if (found == row.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

}  // namespace

std::vector<std::string> read_filter_membership_ids(store::StatementRunner& runner, std::string_view trimmed_query) {
    // The query must already be trimmed, since its text goes into the fingerprint and only rows
    // with an equal fingerprint match.
    const std::string fingerprint = accounts::filter_fingerprint(accounts::read_github_settings(runner), trimmed_query);
    std::vector<std::string> ids;
    for (const store::Row& row :
         runner.select("select pull_request_id from board_filter_memberships where board_id = $1 and fingerprint = $2 "
                       "order by sort_order, pull_request_id",
                       Json::array({kDefaultBoardId, fingerprint}))) {
        ids.push_back(row["pull_request_id"].get<std::string>());
    }
    return ids;
}

// A query that normalises to nothing is checked against the live board items, any other against
// its stored memberships. Returning normally means the pull request is in scope.
void assert_pull_request_in_board_scope(store::StatementRunner& runner, std::string_view pull_request_id,
                                        const std::optional<std::string>& query) {
    store::Rows found;
    if (auto trimmed = accounts::normalize_search_query(query)) {
        const std::string fingerprint = accounts::filter_fingerprint(accounts::read_github_settings(runner), *trimmed);
        found = runner.select(
            "select 1 as found from board_filter_memberships where board_id = $1 and fingerprint = $2 "
            "and pull_request_id = $3 limit 1",
            Json::array({kDefaultBoardId, fingerprint, std::string(pull_request_id)}));
    } else {
        found = runner.select(
            "select 1 as found from board_items where board_id = $1 and pull_request_id = $2 "
            "and archived_at is null limit 1",
            Json::array({kDefaultBoardId, std::string(pull_request_id)}));
    }
    if (found.empty()) throw Error(kPullRequestNotFound);
}

std::vector<BoardItemRow> read_board_items(store::StatementRunner& runner) {
    std::vector<BoardItemRow> items;
    for (const store::Row& row : runner.select("select pull_request_id, notes, last_seen_at from board_items "
                                               "where board_id = $1 and archived_at is null order by rowid",
                                               Json::array({kDefaultBoardId}))) {
        items.push_back({row["pull_request_id"].get<std::string>(), optional_text(row, "notes"),
                         optional_text(row, "last_seen_at")});
    }
    return items;
}

// Items never seen get no entry, so a missing key means no visit is recorded.
std::map<std::string, std::string> last_seen_map(const std::vector<BoardItemRow>& items) {
    std::map<std::string, std::string> map;
    for (const auto& item : items)
        if (item.last_seen_at) map.emplace(item.pull_request_id, *item.last_seen_at);
    return map;
}

std::set<std::string> board_item_ids(const std::vector<BoardItemRow>& items) {
    std::set<std::string> ids;
    for (const auto& item : items) ids.insert(item.pull_request_id);
    return ids;
}

// Every item gets an entry, even without notes: "p1" without and "p2" with the note "x" give
// {"localQueueState":{"p1":{},"p2":{"notes":"x"}}}. No items give an empty object, not null.
Json board_state_json(const std::vector<BoardItemRow>& items) {
    Json state = Json::object();
    for (const auto& item : items) {
        Json entry = Json::object();
        if (item.notes) entry["notes"] = *item.notes;
        state[item.pull_request_id] = std::move(entry);
    }
    return Json{{"localQueueState", std::move(state)}};
}

}  // namespace quorvane::readmodel

/*
 * Selects pull-request records, by board filter or by id, and derives the reviewer's inbox from
 * them. Both the list and the single view pass through derive_inbox, so a pull request gets its
 * review state by the same rules in either. The view runs that derivation over one record and
 * takes the first item, after checking the board scope.
 */
#include "core/readmodel/reviewer_inbox.hpp"

#include "core/accounts/scope_keys.hpp"
#include "core/readmodel/actors.hpp"
#include "core/readmodel/board_scope.hpp"
#include "core/readmodel/pull_request_records.hpp"
#include "core/util/error.hpp"

namespace quorvane::readmodel {

namespace {

domain::ReviewerInbox derive_inbox(store::StatementRunner& runner, TimePoint now,
                                   std::vector<domain::PullRequestRecord> records,
                                   const std::vector<BoardItemRow>& board_items) {
    const std::string viewer_login = accounts::read_viewer_login(runner);
    // Must run before `records` is moved into the input below, since it reads them to find the
    // actors.
    Actors actors = read_actors(runner, records, viewer_login);
    domain::InboxInput input;
    input.viewer = std::move(actors.viewer);
    input.actors = std::move(actors.actors);
    input.pull_requests = std::move(records);
    input.now = now;
    input.last_seen_at_by_pull_request_id = last_seen_map(board_items);
    return domain::build_reviewer_inbox(std::move(input));
}

}  // namespace

domain::ReviewerInbox read_reviewer_inbox(store::StatementRunner& runner, TimePoint now,
                                          const std::optional<std::string>& query) {
    return read_reviewer_inbox(runner, now, query, read_board_items(runner));
}

domain::ReviewerInbox read_reviewer_inbox(store::StatementRunner& runner, TimePoint now,
                                          const std::optional<std::string>& query,
                                          const std::vector<BoardItemRow>& board_items, ChildColumns children) {
    PullRequestSelection selection = PullRequestSelection::default_set();
    // Without a usable query the default set stays. With one, only the ids of its filter
    // membership are read, and an empty membership gives an empty selection rather than the
    // default set.
    if (auto trimmed = accounts::normalize_search_query(query))
        selection = PullRequestSelection::ids(read_filter_membership_ids(runner, *trimmed));
    return derive_inbox(runner, now, read_pull_request_records(runner, selection, now, children), board_items);
}

void to_json(Json& json, const PullRequestView& view) {
    json = Json::object();
    json["viewer"] = view.viewer;
    json["actors"] = view.actors;
    json["item"] = view.item;
}

PullRequestView read_pull_request_view(store::StatementRunner& runner, TimePoint now, std::string_view pull_request_id,
                                       const std::optional<std::string>& query) {
    // Checked first, so an id outside the scope fails before its record is read.
    assert_pull_request_in_board_scope(runner, pull_request_id, query);
    auto records = read_pull_request_records(runner, PullRequestSelection::one(std::string(pull_request_id)), now);
    // The row may have gone between the scope check and the read.
    if (records.empty()) throw Error(kPullRequestNotFound);
    domain::ReviewerInbox inbox = derive_inbox(runner, now, std::move(records), read_board_items(runner));
    // A record can exist and still yield no item, as an inactive one does; front() below needs
    // this check.
    if (inbox.items.empty()) throw Error(kPullRequestNotFound);
    return {std::move(inbox.viewer), std::move(inbox.actors), std::move(inbox.items.front())};
}

}  // namespace quorvane::readmodel

#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/store/database.hpp"
#include "core/util/clock.hpp"

namespace quorvane::readmodel {

// Without a board filter a view sees the open pull requests and those updated
// within these many days, newest first, at most kPullRequestReadLimit of them.
inline constexpr int kDefaultSetDays = 14;
inline constexpr int kPullRequestReadLimit = 250;

// Which pull requests a read covers. Every form is ordered by GitHub's update
// time, newest first, and holds at most kPullRequestReadLimit rows.
class PullRequestSelection {
public:
    // Open, or updated within kDefaultSetDays of `now` (compared as ISO text).
    static PullRequestSelection default_set();
    // The listed ids (an empty list reads nothing without asking the store).
    static PullRequestSelection ids(std::vector<std::string> ids);
    static PullRequestSelection one(std::string id);

    bool is_default_set() const { return default_set_; }
    const std::vector<std::string>& id_list() const { return ids_; }

private:
    PullRequestSelection(bool default_set, std::vector<std::string> ids)
        : default_set_(default_set), ids_(std::move(ids)) {}
    bool default_set_;
    std::vector<std::string> ids_;
};

enum class PullRequestColumns {
    // id, repository_full_name, number, title, body, url, author_login, state,
    // is_draft, latest_commit_sha, base_ref, additions, deletions,
    // changed_files, github_created_at, github_updated_at, merged_at,
    // status_check_summary_json, raw_payload_json.
    Stored,
    // As Stored, but instead of the whole raw payload only
    // payload_description: the payload's text member `description` when
    // `body` is null and the payload parses (null otherwise). Records need
    // nothing else from the payload, and the payload is the largest column.
    ForRecord,
};

// The pull-request rows of a selection: joined to the repository (rows of a
// missing repository are left out) and to the author (login "unknown" when
// there is none). Throws Error on a store failure.
store::Rows read_pull_request_rows(store::StatementRunner& runner, const PullRequestSelection& selection, TimePoint now,
                                   PullRequestColumns columns = PullRequestColumns::Stored);

// The same rows handed to `visitor` one by one (store select_each), read by
// column position in the order listed with the column set.
void visit_pull_request_rows(store::StatementRunner& runner, const PullRequestSelection& selection, TimePoint now,
                             PullRequestColumns columns, const store::RowVisitor& visitor);

// The child tables of a pull request, each read with its own order:
enum class ChildList {
    // id, pull_request_id, reviewer_login, decision, commit_sha, body,
    // submitted_at; newest submitted_at first.
    Reviews,
    // id, pull_request_id, is_resolved, is_outdated, last_actor_login,
    // file_path, line, start_line, diff_side, last_activity_at; latest
    // last_activity_at first.
    Threads,
    // id, review_thread_id, pull_request_id, author_login, author_name,
    // author_avatar_url, body, file_path, line, created_at_github,
    // updated_at_github, url (from the raw payload); oldest first.
    ReviewComments,
    // id, pull_request_id, author_login, body, created_at_github,
    // updated_at_github, url (from the raw payload); oldest first.
    ConversationComments,
    // id, pull_request_id, event_type, actor_login, occurred_at, title, body,
    // url and diff_url (from the raw payload); oldest occurred_at first.
    Activity,
    // pull_request_id, name, color, description; by name ignoring case.
    Labels,
    // pull_request_id, login; ignoring case.
    Assignees,
    // pull_request_id, reviewer_kind, login, team_slug, requested_at; oldest
    // created_at first (a team request has no login).
    ReviewRequests,
};

// (Statement tables are sized up to the last value, ForDerivation.)
enum class ChildColumns {
    // The columns listed with each child list above.
    Stored,
    // Only what a PullRequestRecord takes: the comment lists keep id,
    // pull_request_id, author_login and created_at_github (the other lists
    // are as stored). Bodies, names and whole payloads are the bulk of a
    // board's rows and no record shows them.
    ForRecord,
    // As ForRecord with null in place of the texts that no derivation reads:
    // the body of reviews, and the body, url and diff_url of activity. For
    // records that only feed derived views (the board), never shown as they
    // are.
    ForDerivation,
};

inline constexpr ChildList kAllChildLists[] = {
    ChildList::ReviewRequests,       ChildList::Reviews,        ChildList::Threads, ChildList::Activity,
    ChildList::ConversationComments, ChildList::ReviewComments, ChildList::Labels,  ChildList::Assignees,
};

// One child list of one pull request: one query with the id as its one
// parameter. Logins of missing accounts read as "unknown" where the column
// says so. Ties of the order keep insertion order.
store::Rows read_child_rows(store::StatementRunner& runner, ChildList list, std::string_view pull_request_id,
                            ChildColumns columns = ChildColumns::Stored);

// The same list for many pull requests in one query; within each pull request
// the rows come in the order of the single-id form. An empty list reads
// nothing without asking the store.
store::Rows read_child_rows(store::StatementRunner& runner, ChildList list,
                            const std::vector<std::string>& pull_request_ids,
                            ChildColumns columns = ChildColumns::Stored);

// The batched rows handed to `visitor` one by one, read by column position in
// the order listed with the list and column set.
void visit_child_rows(store::StatementRunner& runner, ChildList list, const std::vector<std::string>& pull_request_ids,
                      ChildColumns columns, const store::RowVisitor& visitor);

// review_thread_id and login of the participants of the threads of the
// listed pull requests, ordered by the participant row id. An empty list
// reads nothing.
store::Rows read_thread_participants(store::StatementRunner& runner, const std::vector<std::string>& pull_request_ids);
void visit_thread_participants(store::StatementRunner& runner, const std::vector<std::string>& pull_request_ids,
                               const store::RowVisitor& visitor);

}  // namespace quorvane::readmodel

#include "core/readmodel/pull_request_rows.hpp"

#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/time.hpp"

namespace quorvane::readmodel {

namespace {

// Statement texts are assembled by appending views rather than with
// operator+, which GCC 12 misreads as an out-of-bounds copy at -O2.
std::string join(std::initializer_list<std::string_view> parts) {
    std::string text;
    for (std::string_view part : parts) text.append(part);
    return text;
}

// A member of a raw payload as a column. A payload that does not parse must
// only lose that member, never fail the whole read, and CASE evaluates its
// branches lazily, so json_extract never sees such a payload.
std::string payload_text_member(std::string_view column, std::string_view member) {
    return join({"case when json_valid(", column, ") and json_type(", column, ", '$.", member,
                 "') = 'text' then json_extract(", column, ", '$.", member, "') end"});
}

// Many ids travel as one bound JSON list, unpacked by json_each, so the
// statement text never depends on the values.
constexpr const char* kIdListCondition = " in (select value from json_each($1))";
constexpr const char* kOneIdCondition = " = $1";

const std::string& pull_request_columns(PullRequestColumns columns) {
    static const std::string common =
        "p.id, r.full_name as repository_full_name, p.number, p.title, p.body, p.url, "
        "coalesce(a.login, 'unknown') as author_login, p.state, p.is_draft, p.latest_commit_sha, p.base_ref, "
        "p.additions, p.deletions, p.changed_files, p.github_created_at, p.github_updated_at, p.merged_at, "
        "p.status_check_summary_json";
    static const std::string stored = join({common, ", p.raw_payload_json"});
    // The body wins when present, so the payload is only parsed for rows
    // without one.
    static const std::string for_record = join({common,
                                                ", case when p.body is not null then null when not "
                                                "json_valid(p.raw_payload_json) then null when "
                                                "json_type(p.raw_payload_json, '$.description') = 'text' then "
                                                "json_extract(p.raw_payload_json, '$.description') end "
                                                "as payload_description"});
    return columns == PullRequestColumns::Stored ? stored : for_record;
}

struct ChildQuery {
    std::string select_from;  // everything up to the where clause
    std::string key_column;   // compared with the pull-request id(s)
    std::string order;        // the list's order, ties by insertion
};

// The reviews and the activity with the given expressions for their texts,
// so a column set that leaves texts out differs only in those.
ChildQuery reviews_query(std::string_view body) {
    return {join({"select e.id, e.pull_request_id, coalesce(a.login, 'unknown') as reviewer_login, e.decision, "
                  "e.commit_sha, ",
                  body,
                  " as body, e.submitted_at from review_events e "
                  "left join github_accounts a on a.id = e.reviewer_account_id"}),
            "e.pull_request_id", "e.submitted_at desc, e.rowid"};
}

ChildQuery activity_query(std::string_view body, std::string_view url, std::string_view diff_url) {
    return {join({"select e.id, e.pull_request_id, e.event_type, coalesce(a.login, 'unknown') as actor_login, "
                  "e.occurred_at, e.title, ",
                  body, " as body, ", url, " as url, ", diff_url,
                  " as diff_url from activity_events e left join github_accounts a on a.id = e.actor_account_id"}),
            "e.pull_request_id", "e.occurred_at, e.rowid"};
}

const ChildQuery& child_query(ChildList list) {
    static const ChildQuery reviews = reviews_query("e.body");
    static const ChildQuery threads{
        "select t.id, t.pull_request_id, t.is_resolved, t.is_outdated, t.last_actor_login, t.file_path, t.line, "
        "t.start_line, t.diff_side, t.last_activity_at from review_threads t",
        "t.pull_request_id", "t.last_activity_at desc, t.rowid"};
    static const ChildQuery review_comments{
        join({"select c.id, c.review_thread_id, c.pull_request_id, coalesce(a.login, 'unknown') as author_login, "
              "a.name as author_name, a.avatar_url as author_avatar_url, c.body, c.file_path, c.line, "
              "c.created_at_github, c.updated_at_github, ",
              payload_text_member("c.raw_payload_json", "url"),
              " as url from review_comments c left join github_accounts a on a.id = c.author_account_id"}),
        "c.pull_request_id", "c.created_at_github, c.rowid"};
    static const ChildQuery conversation_comments{
        join({"select c.id, c.pull_request_id, coalesce(a.login, 'unknown') as author_login, c.body, "
              "c.created_at_github, c.updated_at_github, ",
              payload_text_member("c.raw_payload_json", "url"),
              " as url from issue_comments c left join github_accounts a on a.id = c.author_account_id"}),
        "c.pull_request_id", "c.created_at_github, c.rowid"};
    static const ChildQuery activity = activity_query("e.body", payload_text_member("e.raw_payload_json", "url"),
                                                      payload_text_member("e.raw_payload_json", "diffUrl"));
    static const ChildQuery labels{
        "select pl.pull_request_id, l.name, l.color, l.description from pull_request_labels pl "
        "join github_labels l on l.id = pl.label_id",
        "pl.pull_request_id", "lower(l.name), l.name, pl.rowid"};
    static const ChildQuery assignees{
        "select pa.pull_request_id, a.login from pull_request_assignees pa "
        "join github_accounts a on a.id = pa.account_id",
        "pa.pull_request_id", "lower(a.login), a.login, pa.rowid"};
    static const ChildQuery review_requests{
        "select q.pull_request_id, q.reviewer_kind, a.login, t.slug as team_slug, q.requested_at "
        "from pull_request_review_requests q left join github_accounts a on a.id = q.account_id "
        "left join github_teams t on t.id = q.team_id",
        "q.pull_request_id", "q.created_at, q.rowid"};
    switch (list) {
        case ChildList::Reviews:
            return reviews;
        case ChildList::Threads:
            return threads;
        case ChildList::ReviewComments:
            return review_comments;
        case ChildList::ConversationComments:
            return conversation_comments;
        case ChildList::Activity:
            return activity;
        case ChildList::Labels:
            return labels;
        case ChildList::Assignees:
            return assignees;
        case ChildList::ReviewRequests:
            return review_requests;
    }
    return reviews;
}

// The slimmer selects of the lists whose stored form carries bodies or
// payloads a record never shows; the other lists are the same either way.
// (Activity reads its two payload members as two columns: SQLite keeps the
// parse of a payload between the calls on one row, which costs less than
// parsing a list of both members again on this side.)
const ChildQuery& record_child_query(ChildList list) {
    static const ChildQuery review_comments{
        "select c.id, c.pull_request_id, coalesce(a.login, 'unknown') as author_login, c.created_at_github "
        "from review_comments c left join github_accounts a on a.id = c.author_account_id",
        "c.pull_request_id", "c.created_at_github, c.rowid"};
    static const ChildQuery conversation_comments{
        "select c.id, c.pull_request_id, coalesce(a.login, 'unknown') as author_login, c.created_at_github "
        "from issue_comments c left join github_accounts a on a.id = c.author_account_id",
        "c.pull_request_id", "c.created_at_github, c.rowid"};
    switch (list) {
        case ChildList::ReviewComments:
            return review_comments;
        case ChildList::ConversationComments:
            return conversation_comments;
        default:
            return child_query(list);
    }
}

// The record column set without the texts that no derivation reads, null
// in their places: review bodies, and the body and links of activity (the
// links alone cost two payload parses a row).
const ChildQuery& derivation_child_query(ChildList list) {
    static const ChildQuery reviews = reviews_query("null");
    static const ChildQuery activity = activity_query("null", "null", "null");
    switch (list) {
        case ChildList::Reviews:
            return reviews;
        case ChildList::Activity:
            return activity;
        default:
            return record_child_query(list);
    }
}

const ChildQuery& query_of(ChildList list, ChildColumns columns) {
    switch (columns) {
        case ChildColumns::Stored:
            return child_query(list);
        case ChildColumns::ForRecord:
            return record_child_query(list);
        case ChildColumns::ForDerivation:
            return derivation_child_query(list);
    }
    return child_query(list);
}

std::string child_statement(ChildList list, ChildColumns columns, const char* condition) {
    const ChildQuery& query = query_of(list, columns);
    // Led by the pull request, the order is the one of the indexes on
    // (pull_request_id, time), so SQLite walks them instead of sorting every
    // row of a board; within a pull request the order is the list's own.
    return join(
        {query.select_from, " where ", query.key_column, condition, " order by ", query.key_column, ", ", query.order});
}

constexpr int kChildListCount = static_cast<int>(ChildList::ReviewRequests) + 1;

constexpr int kChildColumnsCount = static_cast<int>(ChildColumns::ForDerivation) + 1;

// Every statement text built once: [one id or many][columns][list].
const std::string& child_statement_text(ChildList list, ChildColumns columns, bool many) {
    static const auto texts = [] {
        std::vector<std::string> built;
        for (bool list_of_ids : {false, true})
            for (int kind = 0; kind < kChildColumnsCount; ++kind)
                for (int index = 0; index < kChildListCount; ++index)
                    built.push_back(child_statement(static_cast<ChildList>(index), static_cast<ChildColumns>(kind),
                                                    list_of_ids ? kIdListCondition : kOneIdCondition));
        return built;
    }();
    const size_t slot = (many ? kChildColumnsCount : 0) + static_cast<size_t>(columns);
    return texts[slot * kChildListCount + static_cast<size_t>(list)];
}

}  // namespace

PullRequestSelection PullRequestSelection::default_set() {
    return PullRequestSelection(true, {});
}

PullRequestSelection PullRequestSelection::ids(std::vector<std::string> ids) {
    return PullRequestSelection(false, std::move(ids));
}

PullRequestSelection PullRequestSelection::one(std::string id) {
    return PullRequestSelection(false, std::vector<std::string>{std::move(id)});
}

namespace {

struct Statement {
    std::string text;
    Json values;
};

// Nothing when the selection reads nothing.
std::optional<Statement> pull_request_statement(const PullRequestSelection& selection, TimePoint now,
                                                PullRequestColumns columns) {
    std::string statement = join({"select ", pull_request_columns(columns),
                                  " from pull_requests p join github_repositories r on r.id = p.repository_id "
                                  "left join github_accounts a on a.id = p.author_account_id where "});
    Json values;
    if (selection.is_default_set()) {
        // Text comparison, as stored: GitHub's times and ours are both
        // ISO-8601 UTC, so text order is time order.
        const auto window = std::chrono::milliseconds(static_cast<long long>(kDefaultSetDays) * 24 * 60 * 60 * 1000);
        statement += "(p.state = 'open' or p.github_updated_at >= $1)";
        values = Json::array({format_iso_time(now - window)});
    } else if (selection.id_list().empty()) {
        return std::nullopt;
    } else if (selection.id_list().size() == 1) {
        statement += "p.id = $1";
        values = Json::array({selection.id_list().front()});
    } else {
        statement += "p.id";
        statement += kIdListCondition;
        values = Json::array({Json(selection.id_list())});
    }
    statement += " order by p.github_updated_at desc, p.id limit ";
    statement += std::to_string(kPullRequestReadLimit);
    return Statement{std::move(statement), std::move(values)};
}

// Asked by pull request: a board has ten times as many threads as pull
// requests, and each listed id costs a parse and a search.
constexpr const char* kThreadParticipantsStatement =
    "select p.review_thread_id, a.login from review_threads t "
    "join review_thread_participants p on p.review_thread_id = t.id "
    "join github_accounts a on a.id = p.account_id "
    "where t.pull_request_id in (select value from json_each($1)) order by p.id";

}  // namespace

store::Rows read_pull_request_rows(store::StatementRunner& runner, const PullRequestSelection& selection, TimePoint now,
                                   PullRequestColumns columns) {
    auto statement = pull_request_statement(selection, now, columns);
    if (!statement) return {};
    return runner.select(statement->text, statement->values);
}

void visit_pull_request_rows(store::StatementRunner& runner, const PullRequestSelection& selection, TimePoint now,
                             PullRequestColumns columns, const store::RowVisitor& visitor) {
    auto statement = pull_request_statement(selection, now, columns);
    if (statement) runner.select_each(statement->text, statement->values, visitor);
}

store::Rows read_child_rows(store::StatementRunner& runner, ChildList list, std::string_view pull_request_id,
                            ChildColumns columns) {
    return runner.select(child_statement_text(list, columns, /*many=*/false),
                         Json::array({std::string(pull_request_id)}));
}

store::Rows read_child_rows(store::StatementRunner& runner, ChildList list,
                            const std::vector<std::string>& pull_request_ids, ChildColumns columns) {
    if (pull_request_ids.empty()) return {};
    return runner.select(child_statement_text(list, columns, /*many=*/true), Json::array({Json(pull_request_ids)}));
}

void visit_child_rows(store::StatementRunner& runner, ChildList list, const std::vector<std::string>& pull_request_ids,
                      ChildColumns columns, const store::RowVisitor& visitor) {
    if (pull_request_ids.empty()) return;
    runner.select_each(child_statement_text(list, columns, /*many=*/true), Json::array({Json(pull_request_ids)}),
                       visitor);
}

store::Rows read_thread_participants(store::StatementRunner& runner, const std::vector<std::string>& pull_request_ids) {
    if (pull_request_ids.empty()) return {};
    return runner.select(kThreadParticipantsStatement, Json::array({Json(pull_request_ids)}));
}

void visit_thread_participants(store::StatementRunner& runner, const std::vector<std::string>& pull_request_ids,
                               const store::RowVisitor& visitor) {
    if (pull_request_ids.empty()) return;
    runner.select_each(kThreadParticipantsStatement, Json::array({Json(pull_request_ids)}), visitor);
}

}  // namespace quorvane::readmodel

#include "core/ai/discussion.hpp"

#include <algorithm>

#include "core/domain/ages.hpp"
#include "core/readmodel/pull_request_rows.hpp"
#include "core/util/text.hpp"

namespace quorvane::ai {

namespace {

std::optional<std::string> non_empty(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    return text;
}

// Compared as instants; an entry whose time does not parse keeps its place
// relative to its neighbours.
bool earlier(const DiscussionEntry& left, const DiscussionEntry& right) {
    auto l = domain::parse_time_milliseconds(left.occurred_at);
    auto r = domain::parse_time_milliseconds(right.occurred_at);
    if (l && r) return *l < *r;
    return false;
}

}  // namespace

void to_json(Json& json, const DiscussionEntry& entry) {
    json = Json::object();
    json["id"] = entry.id;
    json["actor"] = entry.actor;
    json["body"] = entry.body;
    json["occurredAt"] = entry.occurred_at;
    json["source"] = entry.source;
    put_optional(json, "reviewThreadId", entry.review_thread_id);
    put_optional(json, "threadStatus", entry.thread_status);
    put_optional(json, "filePath", entry.file_path);
    put_optional(json, "line", entry.line);
    put_optional(json, "reviewDecision", entry.review_decision);
}

std::map<std::string, std::vector<DiscussionEntry>> read_discussions(
    store::StatementRunner& runner, const std::vector<domain::PullRequestRecord>& records) {
    std::vector<std::string> ids;
    for (const auto& record : records) ids.push_back(record.id);
    // The comment texts the records leave out.
    std::map<std::string, std::vector<DiscussionEntry>> discussion;
    for (const store::Row& row : readmodel::read_child_rows(runner, readmodel::ChildList::ConversationComments, ids,
                                                            readmodel::ChildColumns::Stored)) {
        DiscussionEntry entry;
        entry.id = optional_string(row, "id").value_or("");
        entry.actor = optional_string(row, "author_login").value_or("unknown");
        entry.body = optional_string(row, "body").value_or("");
        entry.occurred_at = optional_string(row, "created_at_github").value_or("");
        entry.source = "issue_comment";
        discussion[optional_string(row, "pull_request_id").value_or("")].push_back(std::move(entry));
    }
    for (const store::Row& row : readmodel::read_child_rows(runner, readmodel::ChildList::ReviewComments, ids,
                                                            readmodel::ChildColumns::Stored)) {
        DiscussionEntry entry;
        entry.id = optional_string(row, "id").value_or("");
        entry.actor = optional_string(row, "author_login").value_or("unknown");
        entry.body = optional_string(row, "body").value_or("");
        entry.occurred_at = optional_string(row, "created_at_github").value_or("");
        entry.source = "review_comment";
        entry.review_thread_id = non_empty(optional_string(row, "review_thread_id"));
        entry.file_path = non_empty(optional_string(row, "file_path"));
        entry.line = optional_integer(row, "line");
        discussion[optional_string(row, "pull_request_id").value_or("")].push_back(std::move(entry));
    }

    for (const auto& record : records) {
        std::vector<DiscussionEntry>& entries = discussion[record.id];
        for (auto& comment : entries) {
            if (!comment.review_thread_id) continue;
            for (const auto& thread : record.threads)
                if (thread.id == *comment.review_thread_id)
                    comment.thread_status = thread.is_resolved ? "resolved" : "unresolved";
        }
        for (const auto& review : record.reviews) {
            if (!review.body || trim(*review.body).empty()) continue;
            DiscussionEntry entry;
            entry.id = review.id;
            entry.actor = review.reviewer_id;
            entry.body = *review.body;
            entry.occurred_at = review.submitted_at;
            entry.source = "review";
            entry.review_decision = review.decision;
            entries.push_back(std::move(entry));
        }
        std::stable_sort(entries.begin(), entries.end(), earlier);
    }
    return discussion;
}

// ---- The board chat's per-pull-request reading ----

namespace {

// One statement over the three sources; the ordering members decide ties.
constexpr const char* kDiscussionSql = R"(select source, actor, body, occurred_at, file_path, line from (
  select 'issue_comment' as source, coalesce(a.login, 'unknown') as actor, c.body as body,
         c.created_at_github as occurred_at, null as file_path, null as line, c.id as entry_id
    from issue_comments c left join github_accounts a on a.id = c.author_account_id
   where c.pull_request_id = $1
  union all
  select 'review_comment', coalesce(a.login, 'unknown'), c.body, c.created_at_github, c.file_path, c.line, c.id
    from review_comments c left join github_accounts a on a.id = c.author_account_id
   where c.pull_request_id = $1
  union all
  select 'review', coalesce(a.login, 'unknown'), r.body, r.submitted_at, null, null, r.id
    from review_events r left join github_accounts a on a.id = r.reviewer_account_id
   where r.pull_request_id = $1 and r.body is not null and trim(r.body) <> ''
) order by occurred_at, source, entry_id)";

}  // namespace

std::vector<domain::DiscussionExcerpt> read_discussion(store::StatementRunner& runner,
                                                       const std::string& pull_request_id) {
    std::vector<domain::DiscussionExcerpt> entries;
    for (const Json& row : runner.select(kDiscussionSql, Json::array({pull_request_id}))) {
        domain::DiscussionExcerpt entry;
        entry.source = row["source"].get<std::string>();
        entry.actor = row["actor"].get<std::string>();
        entry.body = row["body"].is_string() ? row["body"].get<std::string>() : std::string();
        entry.occurred_at = row["occurred_at"].is_string() ? row["occurred_at"].get<std::string>() : std::string();
        if (row["file_path"].is_string()) entry.file_path = row["file_path"].get<std::string>();
        if (row["line"].is_number_integer()) entry.line = row["line"].get<long long>();
        entries.push_back(std::move(entry));
    }
    return entries;
}

void enrich_digest_with_discussion(store::StatementRunner& runner, domain::BoardDigest& digest, size_t count) {
    for (domain::BoardDigestItem& item : digest.items) {
        std::vector<domain::DiscussionExcerpt> entries = read_discussion(runner, item.id);
        if (entries.size() > count) entries.erase(entries.begin(), entries.end() - static_cast<long>(count));
        item.discussion_excerpts = std::move(entries);
    }
}

}  // namespace quorvane::ai

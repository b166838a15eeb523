#include "core/ai/discussion.hpp"

namespace quorvane::ai {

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

/*
 * Gathers pull request conversations from the store and attaches the latest part of each to a
 * board digest. One statement reads the three sources, each row becomes an entry paired with its
 * parsed time, and a sort per pull request puts the entries in order of instant. Enriching a
 * digest calls that reader once for all its items, then copies the tail of each conversation into
 * its item, replacing the excerpts it held.
 */
#include "core/ai/discussion.hpp"

#include <algorithm>

#include "core/domain/ages.hpp"
#include "core/util/text.hpp"

namespace quorvane::ai {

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

namespace {

// The three sources in one statement. `kind` orders ties: issue comments,
// then review comments, then reviews; within a source the stored order.
constexpr const char* kDiscussionSql = R"(
select pull_request_id, kind, id, actor, body, occurred_at, review_thread_id, thread_resolved, file_path, line,
       decision from (
  select c.pull_request_id, 0 as kind, c.id, coalesce(a.login, 'unknown') as actor, c.body,
         c.created_at_github as occurred_at, null as review_thread_id, null as thread_resolved, null as file_path,
         null as line, null as decision, c.rowid as position
    from issue_comments c left join github_accounts a on a.id = c.author_account_id
   where c.pull_request_id in (select value from json_each($1))
  union all
  select c.pull_request_id, 1, c.id, coalesce(a.login, 'unknown'), c.body, c.created_at_github, c.review_thread_id,
         t.is_resolved, c.file_path, c.line, null, c.rowid
    from review_comments c left join github_accounts a on a.id = c.author_account_id
         left join review_threads t on t.id = c.review_thread_id
   where c.pull_request_id in (select value from json_each($1))
  union all
  select e.pull_request_id, 2, e.id, coalesce(a.login, 'unknown'), e.body, e.submitted_at, null, null, null, null,
         e.decision, e.rowid
    from review_events e left join github_accounts a on a.id = e.reviewer_account_id
   where e.pull_request_id in (select value from json_each($1)) and e.body is not null
) order by pull_request_id, kind, occurred_at, position)";

// Folds SQL null and the empty string into one absent value, so an empty thread id or path is not
// written to the JSON as a blank member.
std::optional<std::string> non_empty_text(const store::RowView& row, int column) {
    auto text = row.text(column);
    if (!text || text->empty()) return std::nullopt;
    return text;
}

}  // namespace

std::map<std::string, std::vector<DiscussionEntry>> read_discussions(store::StatementRunner& runner,
                                                                     const std::vector<std::string>& pull_request_ids) {
    std::map<std::string, std::vector<std::pair<long long, DiscussionEntry>>> timed;
    if (pull_request_ids.empty()) return {};
    Json ids = Json::array();
    for (const std::string& id : pull_request_ids) ids.push_back(id);
    // The ids travel as one parameter, itself an array that json_each unpacks, so the statement
    // text is the same for one id or many.
    runner.select_each(kDiscussionSql, Json::array({ids}), [&](const store::RowView& row) {
        DiscussionEntry entry;
        static constexpr const char* kSources[] = {"issue_comment", "review_comment", "review"};
        const std::int64_t kind = row.integer(1).value_or(0);
        // A kind outside 0 to 2 falls back to the first source, which keeps the index inside the
        // array.
        entry.source = kSources[kind < 0 || kind > 2 ? 0 : kind];
        entry.id = row.text(2).value_or("");
        entry.actor = row.text(3).value_or("unknown");
        entry.body = row.text(4).value_or("");
        // The statement has already dropped reviews with a null body; this drops those holding
        // only white space. Blank comments of the other two kinds are kept.
        if (kind == 2 && trim(entry.body).empty()) return;
        entry.occurred_at = row.text(5).value_or("");
        entry.review_thread_id = non_empty_text(row, 6);
        // The left join yields null when the thread has no stored row. The status then stays
        // absent instead of reading as unresolved.
        if (entry.review_thread_id && row.integer(7)) entry.thread_status = *row.integer(7) ? "resolved" : "unresolved";
        entry.file_path = non_empty_text(row, 8);
        entry.line = row.integer(9);
        if (kind == 2) entry.review_decision = row.text(10);
        // Unparsable times sort first, as the text order would put most.
        const long long at = domain::parse_time_milliseconds(entry.occurred_at).value_or(0);
        timed[row.text(0).value_or("")].emplace_back(at, std::move(entry));
    });
    // A pull request without a kept entry gets no key, so callers must take a missing id as an
    // empty conversation.
    std::map<std::string, std::vector<DiscussionEntry>> discussion;
    for (auto& [id, entries] : timed) {
        // Rows arrive by kind, then time text, then row id, and stability keeps that order for
        // equal instants. An issue comment at 12:00+02:00 and a review at 10:00Z compare equal, so
        // the comment stays first.
        std::stable_sort(entries.begin(), entries.end(),
                         [](const auto& left, const auto& right) { return left.first < right.first; });
        std::vector<DiscussionEntry>& out = discussion[id];
        out.reserve(entries.size());
        for (auto& [at, entry] : entries) out.push_back(std::move(entry));
    }
    return discussion;
}

domain::DiscussionExcerpt to_excerpt(const DiscussionEntry& entry) {
    return {entry.actor, entry.body, entry.occurred_at, entry.source, entry.file_path, entry.line};
}

void enrich_digest_with_discussion(store::StatementRunner& runner, domain::BoardDigest& digest, size_t count) {
    std::vector<std::string> ids;
    for (const domain::BoardDigestItem& item : digest.items) ids.push_back(item.id);
    std::map<std::string, std::vector<DiscussionEntry>> discussion = read_discussions(runner, ids);
    for (domain::BoardDigestItem& item : digest.items) {
        const std::vector<DiscussionEntry>& entries = discussion[item.id];
        std::vector<domain::DiscussionExcerpt> excerpts;
        // With 12 entries and a count of 5 the copy runs from index 7 to 11. The size is compared
        // first because 3 minus 5 would wrap around in unsigned arithmetic.
        for (std::size_t index = entries.size() > count ? entries.size() - count : 0; index < entries.size(); ++index)
            excerpts.push_back(to_excerpt(entries[index]));
        item.discussion_excerpts = std::move(excerpts);
    }
}

}  // namespace quorvane::ai

#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/domain/digest.hpp"
#include "core/domain/pull_request_record.hpp"
#include "core/store/database.hpp"
#include "core/util/json.hpp"

namespace quorvane::ai {

// One entry of a pull request's discussion, in time order.
struct DiscussionEntry {
    std::string id;
    std::string actor;
    std::string body;
    std::string occurred_at;
    std::string source;  // "issue_comment", "review_comment" or "review"
    std::optional<std::string> review_thread_id;
    std::optional<std::string> thread_status;  // "resolved" or "unresolved"
    std::optional<std::string> file_path;
    std::optional<long long> line;
    std::optional<std::string> review_decision;
};

// { id, actor, body, occurredAt, source, reviewThreadId?, threadStatus?,
// filePath?, line?, reviewDecision? }, absent members left out.
void to_json(Json& json, const DiscussionEntry& entry);

// The whole discussion of each record by pull-request id, oldest first (times
// compared as instants; ties keep issue comments, then review comments, then
// reviews): its issue comments, its review comments with their thread's
// status, and its reviews whose body is not blank. Bodies are as stored. The
// records must carry review bodies (read with ChildColumns::ForRecord). One
// query per comment table. Throws Error on a store failure.
std::map<std::string, std::vector<DiscussionEntry>> read_discussions(
    store::StatementRunner& runner, const std::vector<domain::PullRequestRecord>& records);

// The board chat's reading, one pull request at a time.
// The discussion of one pull request in time order, oldest first: issue
// comments, review comments (with file path and line) and reviews with a
// non-empty body. A missing author reads as "unknown". Entries of the same
// time keep a fixed order (source, then id), so a prompt built from them is
// stable. Throws Error when the database fails.
std::vector<domain::DiscussionExcerpt> read_discussion(store::StatementRunner& runner,
                                                       const std::string& pull_request_id);

// The last `count` entries of each item's discussion, in time order, set as
// the item's discussion excerpts.
void enrich_digest_with_discussion(store::StatementRunner& runner, domain::BoardDigest& digest, size_t count = 5);

}  // namespace quorvane::ai

#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/domain/digest.hpp"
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

// The whole discussion of each listed pull request by id, oldest first
// (times compared as instants; ties keep issue comments, then review
// comments, then reviews, each in stored order): its issue comments, its
// review comments with file, line and their thread's status, and its reviews
// whose body is not blank. Bodies are as stored; a missing author reads as
// "unknown". Every reader of a discussion (turns, briefs, the dashboard and
// chat) takes it from here, so they all see the same conversation. One query
// per source table. Throws Error on a store failure.
std::map<std::string, std::vector<DiscussionEntry>> read_discussions(store::StatementRunner& runner,
                                                                     const std::vector<std::string>& pull_request_ids);

// The entry as a digest carries it.
domain::DiscussionExcerpt to_excerpt(const DiscussionEntry& entry);

// The last `count` entries of each item's discussion, in time order, set as
// the item's discussion excerpts.
void enrich_digest_with_discussion(store::StatementRunner& runner, domain::BoardDigest& digest, size_t count = 5);

}  // namespace quorvane::ai

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/json.hpp"

// Turns one pull-request snapshot (GitHub's shapes, as the listing hands it
// over) into the values the pull-request graph is written from. Pure: no I/O,
// no clock; the caller passes the time that stands in for missing times.
namespace quorvane::sync {

// One inline comment of a review thread, ready for `review_comments`.
struct ReviewComment {
    std::string id;  // derived from the comment's id
    std::string review_thread_id;
    std::string github_node_id;  // the comment's id
    std::string author_login;    // "unknown" without an author
    std::string body;            // trimmed, never empty
    Json file_path;              // text or null
    Json line;                   // number or null
    std::string created_at;
    Json updated_at;  // text or null
    Json raw;         // the comment as received plus review_thread_id
};

// Lists hold JSON objects with the member names below; optional members are
// left out when absent, so the objects are also the rows' raw payloads.
struct NormalizedPullRequest {
    std::string id;          // "github:owner~name:number"
    std::string repository;  // full name
    long long number = 0;
    std::string title;
    std::optional<std::string> description;
    std::string url;
    std::string author_id;  // login, "unknown" without an author
    std::string state;      // "open", "closed" or "merged"
    bool is_draft = false;
    std::string created_at;
    std::string updated_at;
    Json closed_at;  // text or null
    Json merged_at;  // text or null
    Json base_ref;
    Json head_ref;
    std::string latest_commit_sha;
    Json mergeable_state;
    Json review_decision;
    Json labels = Json::array();  // name, color (six lower-case hex digits), description
    std::vector<std::string> assignee_ids;
    Json additions;
    Json deletions;
    Json changed_files;
    std::optional<Json> status_check_rollup;  // state, totalCount
    Json check_runs =
        Json::array();  // id, name, appSlug, headSha, status, conclusion, startedAt, completedAt, detailsUrl
    std::vector<std::string> requested_reviewer_ids;
    Json review_requests = Json::array();  // reviewerId, requestedAt
    Json reviews = Json::array();          // id, reviewerId, decision, submittedAt, commitSha, body
    Json threads = Json::array();          // id, isResolved, isOutdated, participantIds, lastActorId, filePath, line,
                                           // startLine, side, lastActivityAt
    Json activity = Json::array();         // id, type, actorId, occurredAt, title, url, diffUrl, body
};

// `now` (the system's time text) stands in for a missing update time and a
// review without a submission time.
NormalizedPullRequest normalize_snapshot(const Json& snapshot, std::string_view now);

// The reviews worth keeping of a snapshot's review list, oldest first: the 20
// newest, plus each reviewer's newest, each review once.
Json select_reviews(const Json& reviews);

// The inline comments of the snapshot's threads that can be stored: those
// with an id, a body that is not blank and a creation time.
std::vector<ReviewComment> review_comments_of(const Json& snapshot);

// The key the stored pull request is found by: the node id, else the numeric
// id, else a name made of the repository and number.
std::string snapshot_node_id(const Json& snapshot);

// True when the snapshot carries only what the listing knew, because the
// detail fetch failed: no reviews and none of the detail members.
bool lacks_detail(const Json& snapshot);

// Name and avatar address per login, gathered from every person the snapshot
// mentions, a later value replacing an earlier one. Only logins with either.
struct AccountFacts {
    std::string login;
    Json name;        // text or null
    Json avatar_url;  // text or null
};
std::vector<AccountFacts> account_enrichment(const Json& snapshot);

}  // namespace quorvane::sync

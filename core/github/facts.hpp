#pragma once

#include <optional>
#include <string>

#include "core/util/json.hpp"

namespace quorvane::github {

// What the system learned about one pull request beyond its listing, in the
// snapshot's shapes. Every member is optional: an absent list means "not
// known", which the sync treats differently from an empty list.
struct PullRequestDetail {
    std::optional<Json> pull_request;  // GitHub's REST member names
    std::optional<Json> size;          // additions, deletions, changed_files
    std::optional<Json> review_threads;
    std::optional<Json> review_requests;
    std::optional<Json> status_check_rollup;
    std::optional<Json> review_decision;  // may hold null
    std::optional<Json> check_runs;
    std::optional<Json> commits;
    std::optional<Json> reviews;
    std::optional<Json> issue_comments;
    // Set when the detail could not be read at all (a GraphQL error, no
    // permission, a time-out): GitHub's message, never the token. The sync
    // still files what the listing knew, and counts the pull request as
    // unreadable so the user sees that something is missing.
    std::optional<std::string> unreadable;

    bool empty() const;
};

struct PullRequestFacts {
    PullRequestDetail detail;
    // More than the first page of reviews, conversation comments or review
    // threads exists, so one GraphQL answer does not tell the whole story.
    bool needs_follow_up = false;
};

// Converts one GraphQL PullRequest node selected by the PullRequestFacts
// fragment. Tolerates missing and null members anywhere.
PullRequestFacts convert_facts(const Json& node);

// The review threads of one node (step one of the conversion), for the
// later thread pages. Absent when the node has no thread list.
std::optional<Json> convert_threads(const Json& node);

// A conversation comment by the comment rule: it counts only with an id, a
// body that is not blank, and a creation time. Returns nothing otherwise.
std::optional<Json> make_conversation_comment(const Json& id, const Json& login, const Json& name, const Json& body,
                                              const Json& created_at, const Json& updated_at, const Json& url);

}  // namespace quorvane::github

#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/util/json.hpp"

namespace quorvane::domain {

// The cached GitHub facts of one pull request, as the read model assembles
// them. Times are ISO-8601 texts exactly as stored; the derivation parses them
// where it compares and treats a text that does not parse as absent.

struct LabelRecord {
    std::string name;
    std::optional<std::string> color;  // six hex digits, with or without "#"
    std::optional<std::string> description;
};

struct StatusCheckRollup {
    std::string state;  // "success", "failure" or "pending"
    std::optional<long long> total_count;
};

struct ReviewRequestRecord {
    std::string reviewer_id;
    std::string requested_at;
};

// Conversation comments and inline review comments alike.
struct CommentRecord {
    std::string id;
    std::string author_id;
    std::string created_at;
};

struct ReviewRecord {
    std::string id;
    std::string reviewer_id;
    std::string decision;  // "approved", "changes_requested" or "commented"
    std::string submitted_at;
    std::optional<std::string> commit_sha;  // the commit the review was made on
    std::optional<std::string> body;
};

struct ReviewThreadRecord {
    std::string id;
    bool is_resolved = false;
    std::optional<bool> is_outdated;
    std::vector<std::string> participant_ids;
    std::optional<std::string> last_actor_id;
    std::optional<std::string> file_path;
    std::optional<long long> line;
    std::optional<long long> start_line;
    std::optional<std::string> side;
    std::string last_activity_at;
};

struct ActivityEventRecord {
    std::string id;
    std::string type;  // "commit", "comment", "review", "review_request", "converted_to_draft", "thread_resolved", …
    std::string actor_id;
    std::string occurred_at;
    std::string title;  // usually begins with the actor's login
    std::optional<std::string> body;
    std::optional<std::string> url;
    std::optional<std::string> diff_url;
};

struct PullRequestRecord {
    std::string id;
    std::string repository;  // "owner/name"
    long long number = 0;
    std::string title;
    std::optional<std::string> description;
    std::string url;
    std::string author_id;
    std::string state;  // "open", "closed" or "merged"
    bool is_draft = false;
    std::string created_at;
    std::string updated_at;
    std::string latest_commit_sha;  // empty when unknown
    std::vector<LabelRecord> labels;
    std::vector<std::string> assignee_ids;
    std::optional<long long> additions;
    std::optional<long long> deletions;
    std::optional<long long> changed_files;
    std::optional<StatusCheckRollup> status_check_rollup;
    std::vector<std::string> requested_reviewer_ids;
    std::vector<ReviewRequestRecord> review_requests;
    std::vector<CommentRecord> comments;
    std::vector<ReviewRecord> reviews;
    std::vector<ReviewThreadRecord> threads;
    std::vector<ActivityEventRecord> activity;
};

// Member names and order as the UI and fixtures use them; absent optional
// members are left out. Reading never fails: absent lists read as empty.
void to_json(Json& json, const LabelRecord& label);
void from_json(const Json& json, LabelRecord& label);
void to_json(Json& json, const StatusCheckRollup& rollup);
void from_json(const Json& json, StatusCheckRollup& rollup);
void to_json(Json& json, const ReviewRequestRecord& request);
void from_json(const Json& json, ReviewRequestRecord& request);
void to_json(Json& json, const CommentRecord& comment);
void from_json(const Json& json, CommentRecord& comment);
void to_json(Json& json, const ReviewRecord& review);
void from_json(const Json& json, ReviewRecord& review);
void to_json(Json& json, const ReviewThreadRecord& thread);
void from_json(const Json& json, ReviewThreadRecord& thread);
void to_json(Json& json, const ActivityEventRecord& event);
void from_json(const Json& json, ActivityEventRecord& event);
void to_json(Json& json, const PullRequestRecord& record);
void from_json(const Json& json, PullRequestRecord& record);

}  // namespace quorvane::domain

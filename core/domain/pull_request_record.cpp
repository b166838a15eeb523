/*
 * Converts a pull request and its nested parts to and from JSON, using the same member names in
 * both directions so that written output can be read back. The pull request conversion drives the
 * others: its lists reach the element overloads through the JSON library when writing and through
 * read_list when reading. Each from_json assigns all fields of its target, so a reused record
 * keeps nothing from an earlier read. States, types and times pass through as plain text without
 * being checked here.
 */
#include "core/domain/pull_request_record.hpp"

#include "core/domain/json_members.hpp"

namespace quorvane::domain {

void to_json(Json& json, const LabelRecord& label) {
    // Assigning a fresh object first drops whatever the target held, and the members below then go
    // into an object even if the caller passed an array or a text.
    json = Json::object();
    json["name"] = label.name;
    put_optional(json, "color", label.color);
    put_optional(json, "description", label.description);
}

void from_json(const Json& json, LabelRecord& label) {
    // A label without a name is kept with an empty one, while a missing colour or description
    // stays distinguishable from an empty text.
    label.name = read_text(json, "name");
    label.color = read_optional_text(json, "color");
    label.description = read_optional_text(json, "description");
}

void to_json(Json& json, const StatusCheckRollup& rollup) {
    json = Json::object();
    json["state"] = rollup.state;
    put_optional(json, "totalCount", rollup.total_count);
}

void from_json(const Json& json, StatusCheckRollup& rollup) {
    rollup.state = read_text(json, "state");
    rollup.total_count = read_optional_integer(json, "totalCount");
}

void to_json(Json& json, const ReviewRequestRecord& request) {
    // The JSON library turns a braced list of name and value pairs into an object. That form suits
    // types whose members are always written; types with optional members are filled step by step
    // instead, so that an absent one can be left out.
    json = Json{{"reviewerId", request.reviewer_id}, {"requestedAt", request.requested_at}};
}

void from_json(const Json& json, ReviewRequestRecord& request) {
    request.reviewer_id = read_text(json, "reviewerId");
    // A missing time becomes empty text, and the request itself is still kept in the list.
    request.requested_at = read_text(json, "requestedAt");
}

void to_json(Json& json, const CommentRecord& comment) {
    json = Json{{"id", comment.id}, {"authorId", comment.author_id}, {"createdAt", comment.created_at}};
}

void from_json(const Json& json, CommentRecord& comment) {
    comment.id = read_text(json, "id");
    comment.author_id = read_text(json, "authorId");
    comment.created_at = read_text(json, "createdAt");
}

void to_json(Json& json, const ReviewRecord& review) {
    json = Json::object();
    json["id"] = review.id;
    json["reviewerId"] = review.reviewer_id;
    json["decision"] = review.decision;
    json["submittedAt"] = review.submitted_at;
    put_optional(json, "commitSha", review.commit_sha);
    put_optional(json, "body", review.body);
}

void from_json(const Json& json, ReviewRecord& review) {
    review.id = read_text(json, "id");
    review.reviewer_id = read_text(json, "reviewerId");
    review.decision = read_text(json, "decision");
    review.submitted_at = read_text(json, "submittedAt");
    // Stays optional because the review state derivation treats a missing commit as unknown and
    // then does not claim that the head has moved.
    review.commit_sha = read_optional_text(json, "commitSha");
    review.body = read_optional_text(json, "body");
}

void to_json(Json& json, const ReviewThreadRecord& thread) {
    json = Json::object();
    json["id"] = thread.id;
    json["isResolved"] = thread.is_resolved;
    // Written only when known, so a reader can tell "not outdated" from "not recorded"; isResolved
    // has no such third state and is always written.
    put_optional(json, "isOutdated", thread.is_outdated);
    json["participantIds"] = thread.participant_ids;
    put_optional(json, "lastActorId", thread.last_actor_id);
    put_optional(json, "filePath", thread.file_path);
    put_optional(json, "line", thread.line);
    put_optional(json, "startLine", thread.start_line);
    put_optional(json, "side", thread.side);
    json["lastActivityAt"] = thread.last_activity_at;
}

void from_json(const Json& json, ReviewThreadRecord& thread) {
    thread.id = read_text(json, "id");
    // A missing flag reads as false, so the thread counts as unresolved and can still ask for the
    // viewer's attention.
    thread.is_resolved = read_bool(json, "isResolved");
    thread.is_outdated = read_optional_bool(json, "isOutdated");
    thread.participant_ids = read_text_list(json, "participantIds");
    thread.last_actor_id = read_optional_text(json, "lastActorId");
    thread.file_path = read_optional_text(json, "filePath");
    thread.line = read_optional_integer(json, "line");
    thread.start_line = read_optional_integer(json, "startLine");
    thread.side = read_optional_text(json, "side");
    thread.last_activity_at = read_text(json, "lastActivityAt");
}

void to_json(Json& json, const ActivityEventRecord& event) {
    json = Json::object();
    json["id"] = event.id;
    // Types are not limited to a fixed set. The review state derivation looks for "commit",
    // "converted_to_draft" and "review_request" by exact text, so changing the spelling of one of
    // these would silently remove its events from that logic.
    json["type"] = event.type;
    json["actorId"] = event.actor_id;
    json["occurredAt"] = event.occurred_at;
    json["title"] = event.title;
    put_optional(json, "body", event.body);
    put_optional(json, "url", event.url);
    put_optional(json, "diffUrl", event.diff_url);
}

void from_json(const Json& json, ActivityEventRecord& event) {
    event.id = read_text(json, "id");
    event.type = read_text(json, "type");
    event.actor_id = read_text(json, "actorId");
    event.occurred_at = read_text(json, "occurredAt");
    event.title = read_text(json, "title");
    event.body = read_optional_text(json, "body");
    event.url = read_optional_text(json, "url");
    event.diff_url = read_optional_text(json, "diffUrl");
}

void to_json(Json& json, const PullRequestRecord& record) {
    json = Json::object();
    json["id"] = record.id;
    json["repository"] = record.repository;
    json["number"] = record.number;
    json["title"] = record.title;
    put_optional(json, "description", record.description);
    json["url"] = record.url;
    json["authorId"] = record.author_id;
    json["state"] = record.state;
    json["isDraft"] = record.is_draft;
    json["createdAt"] = record.created_at;
    json["updatedAt"] = record.updated_at;
    json["latestCommitSha"] = record.latest_commit_sha;
    // The vector is converted element by element through the to_json overload of its type. An
    // empty list is written as an empty array, unlike an absent optional member, which leaves no
    // trace.
    json["labels"] = record.labels;
    json["assigneeIds"] = record.assignee_ids;
    put_optional(json, "additions", record.additions);
    put_optional(json, "deletions", record.deletions);
    put_optional(json, "changedFiles", record.changed_files);
    put_optional(json, "statusCheckRollup", record.status_check_rollup);
    json["requestedReviewerIds"] = record.requested_reviewer_ids;
    json["reviewRequests"] = record.review_requests;
    json["comments"] = record.comments;
    json["reviews"] = record.reviews;
    json["threads"] = record.threads;
    json["activity"] = record.activity;
}

void from_json(const Json& json, PullRequestRecord& record) {
    record.id = read_text(json, "id");
    record.repository = read_text(json, "repository");
    // A missing number reads as 0, the same value a default record starts with.
    record.number = read_integer(json, "number");
    record.title = read_text(json, "title");
    record.description = read_optional_text(json, "description");
    record.url = read_text(json, "url");
    record.author_id = read_text(json, "authorId");
    // A missing state reads as empty text, which is not "open", so the derivation files such a
    // record under the inactive pull requests.
    record.state = read_text(json, "state");
    record.is_draft = read_bool(json, "isDraft");
    record.created_at = read_text(json, "createdAt");
    record.updated_at = read_text(json, "updatedAt");
    record.latest_commit_sha = read_text(json, "latestCommitSha");
    // Elements that are not objects are skipped by read_list, so one malformed entry costs only
    // itself and not the rest of the list.
    record.labels = read_list<LabelRecord>(json, "labels");
    record.assignee_ids = read_text_list(json, "assigneeIds");
    record.additions = read_optional_integer(json, "additions");
    record.deletions = read_optional_integer(json, "deletions");
    record.changed_files = read_optional_integer(json, "changedFiles");
    // Cleared first because the assignment below runs only when an object is found. Without this,
    // reading into a record that already had a rollup would keep the old one.
    record.status_check_rollup.reset();
    // The object test keeps null, texts and lists from becoming a rollup with an empty state; they
    // leave the field absent.
    if (const Json* rollup = find_member(json, "statusCheckRollup"); rollup && rollup->is_object())
        record.status_check_rollup = rollup->get<StatusCheckRollup>();
    // This list decides whether someone is currently requested, while the review requests read
    // next only supply the times. The two are read independently, so an id may appear in one and
    // not in the other.
    record.requested_reviewer_ids = read_text_list(json, "requestedReviewerIds");
    record.review_requests = read_list<ReviewRequestRecord>(json, "reviewRequests");
    record.comments = read_list<CommentRecord>(json, "comments");
    record.reviews = read_list<ReviewRecord>(json, "reviews");
    record.threads = read_list<ReviewThreadRecord>(json, "threads");
    record.activity = read_list<ActivityEventRecord>(json, "activity");
}

}  // namespace quorvane::domain

/*
 * Turns rows into a pull-request record and its child lists. Templates over `Source` fetch a cell
 * through a Column constant, replace a missing value with a fallback or keep it absent, and store
 * the result. record_fields makes the record from its own row and leaves labels, reviews, threads
 * and the other lists untouched; the add_ functions then append to a record the caller has picked.
 * They don't read the row's pull request id, drop no duplicates and keep the order in which rows
 * arrive.
 */
#pragma once

// How one pull-request record is built from its rows, written once for every
// way of reading them: a `Source` reads a column by name or position (see
// Column) and gives the record's description.
//   std::optional<std::string> text(Column) const;
//   std::optional<long long> integer(Column) const;
//   std::optional<std::string> description() const;

#include <optional>
#include <string>
#include <utility>

#include "core/domain/pull_request_record.hpp"

namespace quorvane::readmodel::record_rows {

// A column of a record read: its name in a selected JSON row and its
// position in the record column set, so one conversion serves both the
// JSON rows of single reads and the rows visited in place by batched reads.
struct Column {
    const char* name;
    int position;
};

namespace pull_request_column {
// Positions must match the order of the columns in the record read, since a positional source has
// nothing else to go by, while a JSON source depends on the names. The numbering jumps from 9 to
// 11, so a new constant can't take its position by counting the ones listed here.
constexpr Column kId{"id", 0}, kRepository{"repository_full_name", 1}, kNumber{"number", 2}, kTitle{"title", 3},
    kBody{"body", 4}, kUrl{"url", 5}, kAuthor{"author_login", 6}, kState{"state", 7}, kIsDraft{"is_draft", 8},
    kLatestCommit{"latest_commit_sha", 9}, kAdditions{"additions", 11}, kDeletions{"deletions", 12},
    kChangedFiles{"changed_files", 13}, kCreatedAt{"github_created_at", 14}, kUpdatedAt{"github_updated_at", 15},
    kMergedAt{"merged_at", 16}, kStatusSummary{"status_check_summary_json", 17},
    kPayloadDescription{"payload_description", 18};
}  // namespace pull_request_column

namespace review_column {
constexpr Column kId{"id", 0}, kPullRequest{"pull_request_id", 1}, kReviewer{"reviewer_login", 2},
    kDecision{"decision", 3}, kCommit{"commit_sha", 4}, kBody{"body", 5}, kSubmittedAt{"submitted_at", 6};
}

namespace thread_column {
constexpr Column kId{"id", 0}, kPullRequest{"pull_request_id", 1}, kIsResolved{"is_resolved", 2},
    kIsOutdated{"is_outdated", 3}, kLastActor{"last_actor_login", 4}, kFilePath{"file_path", 5}, kLine{"line", 6},
    kStartLine{"start_line", 7}, kSide{"diff_side", 8}, kLastActivityAt{"last_activity_at", 9};
}

namespace comment_column {
constexpr Column kId{"id", 0}, kPullRequest{"pull_request_id", 1}, kAuthor{"author_login", 2},
    kCreatedAt{"created_at_github", 3};
}

namespace activity_column {
constexpr Column kId{"id", 0}, kPullRequest{"pull_request_id", 1}, kType{"event_type", 2}, kActor{"actor_login", 3},
    kOccurredAt{"occurred_at", 4}, kTitle{"title", 5}, kBody{"body", 6}, kUrl{"url", 7}, kDiffUrl{"diff_url", 8};
}

namespace label_column {
constexpr Column kPullRequest{"pull_request_id", 0}, kName{"name", 1}, kColor{"color", 2},
    kDescription{"description", 3};
}

namespace assignee_column {
constexpr Column kPullRequest{"pull_request_id", 0}, kLogin{"login", 1};
}

namespace request_column {
// Positions follow the full column set and not this list: login is 2 and requested_at is 4, with 1
// and 3 having no constant.
constexpr Column kPullRequest{"pull_request_id", 0}, kLogin{"login", 2}, kRequestedAt{"requested_at", 4};
}

namespace participant_column {
// Participants belong to a thread, so their rows carry the thread's id where the other child rows
// carry the pull request's.
constexpr Column kThread{"review_thread_id", 0}, kLogin{"login", 1};
}

// The fallback replaces only an absent value: a stored empty string comes back empty, even with
// the fallback "unknown".
template <class Source>
std::string text_or(const Source& row, Column column, const std::string& fallback) {
    return row.text(column).value_or(fallback);
}

// Any nonzero integer is true; an absent one reads as 0 and so as false.
template <class Source>
bool flag(const Source& row, Column column) {
    return row.integer(column).value_or(0) != 0;
}

// The stored summary counts only when it parses and names one of the three
// states; anything else means "no checks known".
std::optional<domain::StatusCheckRollup> status_check_rollup(const std::optional<std::string>& text);

// Each field settles what absence means: text the record must have gets a fallback, while counts
// stay optional. `now_text` stands in for missing creation and update times, so reads at different
// times can give such a row different values.
template <class Source>
domain::PullRequestRecord record_fields(const Source& row, const std::string& now_text) {
    namespace column = pull_request_column;
    domain::PullRequestRecord record;
    record.id = text_or(row, column::kId, "");
    record.repository = text_or(row, column::kRepository, "");
    record.number = row.integer(column::kNumber).value_or(0);
    record.title = text_or(row, column::kTitle, "");
    // The source settles the description itself; neither kBody nor kPayloadDescription is read
    // here.
    record.description = row.description();
    record.url = text_or(row, column::kUrl, "");
    record.author_id = text_or(row, column::kAuthor, "unknown");
    // A merge time outranks the stored state: state "closed" with a merged_at value gives
    // "merged". The test is for presence only, so even an empty text would count.
    record.state = row.text(column::kMergedAt) ? "merged" : text_or(row, column::kState, "");
    record.is_draft = flag(row, column::kIsDraft);
    record.created_at = text_or(row, column::kCreatedAt, now_text);
    record.updated_at = text_or(row, column::kUpdatedAt, now_text);
    record.latest_commit_sha = text_or(row, column::kLatestCommit, "");
    // Left absent when missing, so an unknown count isn't mistaken for zero.
    record.additions = row.integer(column::kAdditions);
    record.deletions = row.integer(column::kDeletions);
    record.changed_files = row.integer(column::kChangedFiles);
    record.status_check_rollup = status_check_rollup(row.text(column::kStatusSummary));
    return record;
}

template <class Source>
void add_label(domain::PullRequestRecord& record, const Source& row) {
    record.labels.push_back(
        {text_or(row, label_column::kName, ""), row.text(label_column::kColor), row.text(label_column::kDescription)});
}

template <class Source>
void add_assignee(domain::PullRequestRecord& record, const Source& row) {
    record.assignee_ids.push_back(text_or(row, assignee_column::kLogin, ""));
}

// A team request has no login and so names no reviewer.
template <class Source>
void add_review_request(domain::PullRequestRecord& record, const Source& row) {
    auto login = row.text(request_column::kLogin);
    if (!login) return;
    // Copied here because the login is moved into review_requests below; a request without a time
    // stays in this list alone, so the two lists can differ in length.
    record.requested_reviewer_ids.push_back(*login);
    if (auto requested_at = row.text(request_column::kRequestedAt))
        record.review_requests.push_back({std::move(*login), std::move(*requested_at)});
}

template <class Source>
void add_comment(domain::PullRequestRecord& record, const Source& row) {
    record.comments.push_back({text_or(row, comment_column::kId, ""), text_or(row, comment_column::kAuthor, "unknown"),
                               text_or(row, comment_column::kCreatedAt, "")});
}

template <class Source>
void add_review(domain::PullRequestRecord& record, const Source& row) {
    namespace column = review_column;
    record.reviews.push_back({text_or(row, column::kId, ""), text_or(row, column::kReviewer, "unknown"),
                              text_or(row, column::kDecision, ""), text_or(row, column::kSubmittedAt, ""),
                              row.text(column::kCommit), row.text(column::kBody)});
}

// Without participants: they come from their own read.
template <class Source>
void add_thread(domain::PullRequestRecord& record, const Source& row) {
    namespace column = thread_column;
    domain::ReviewThreadRecord item;
    item.id = text_or(row, column::kId, "");
    item.is_resolved = flag(row, column::kIsResolved);
    item.is_outdated = flag(row, column::kIsOutdated);
    // Stays absent when unknown, unlike the authors of comments, reviews and activity, which
    // become "unknown".
    item.last_actor_id = row.text(column::kLastActor);
    item.file_path = row.text(column::kFilePath);
    item.line = row.integer(column::kLine);
    item.start_line = row.integer(column::kStartLine);
    item.side = row.text(column::kSide);
    // A missing time becomes an empty string here, not the read time as in record_fields.
    item.last_activity_at = text_or(row, column::kLastActivityAt, "");
    record.threads.push_back(std::move(item));
}

template <class Source>
void add_activity(domain::PullRequestRecord& record, const Source& row) {
    namespace column = activity_column;
    record.activity.push_back({text_or(row, column::kId, ""), text_or(row, column::kType, ""),
                               text_or(row, column::kActor, "unknown"), text_or(row, column::kOccurredAt, ""),
                               text_or(row, column::kTitle, ""), row.text(column::kBody), row.text(column::kUrl),
                               row.text(column::kDiffUrl)});
}

}  // namespace quorvane::readmodel::record_rows

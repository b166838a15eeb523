#include "core/readmodel/pull_request_records.hpp"

#include <cmath>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/util/time.hpp"

namespace quorvane::readmodel {

namespace {

using domain::PullRequestRecord;

// A column of a record read: its name in a selected JSON row and its
// position in the record column set, so one conversion serves both the
// JSON rows of single reads and the rows visited in place by batched reads.
struct Column {
    const char* name;
    int position;
};

namespace pull_request_column {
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
constexpr Column kPullRequest{"pull_request_id", 0}, kLogin{"login", 2}, kRequestedAt{"requested_at", 4};
}

namespace participant_column {
constexpr Column kThread{"review_thread_id", 0}, kLogin{"login", 1};
}

// A selected JSON row, read by column name.
class JsonSource {
public:
    explicit JsonSource(const store::Row& row) : row_(row) {}
    std::optional<std::string> text(Column column) const {
        auto found = row_.find(column.name);
        if (found == row_.end() || !found->is_string()) return std::nullopt;
        return found->get<std::string>();
    }
    std::optional<long long> integer(Column column) const {
        auto found = row_.find(column.name);
        if (found == row_.end()) return std::nullopt;
        if (found->is_number_integer()) return found->get<long long>();
        if (found->is_number_float()) return static_cast<long long>(std::llround(found->get<double>()));
        return std::nullopt;
    }
    const store::Row& row() const { return row_; }

private:
    const store::Row& row_;
};

// A visited row of the record column set, read by column position.
class ViewSource {
public:
    explicit ViewSource(const store::RowView& row) : row_(row) {}
    std::optional<std::string> text(Column column) const { return row_.text(column.position); }
    std::optional<long long> integer(Column column) const {
        if (auto value = row_.integer(column.position)) return static_cast<long long>(*value);
        if (auto value = row_.real(column.position)) return static_cast<long long>(std::llround(*value));
        return std::nullopt;
    }

private:
    const store::RowView& row_;
};

template <class Source>
std::string text_or(const Source& row, Column column, const std::string& fallback) {
    return row.text(column).value_or(fallback);
}

template <class Source>
bool flag(const Source& row, Column column) {
    return row.integer(column).value_or(0) != 0;
}

// The stored summary counts only when it parses and names one of the three
// states; anything else means "no checks known".
std::optional<domain::StatusCheckRollup> status_check_rollup(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    Json summary = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (!summary.is_object()) return std::nullopt;
    auto state = summary.find("state");
    if (state == summary.end() || !state->is_string()) return std::nullopt;
    const auto name = state->get<std::string>();
    if (name != "success" && name != "failure" && name != "pending") return std::nullopt;
    domain::StatusCheckRollup rollup{name, std::nullopt};
    auto total = summary.find("totalCount");
    if (total != summary.end() && total->is_number()) {
        rollup.total_count = total->is_number_integer() ? total->get<long long>()
                                                        : static_cast<long long>(std::llround(total->get<double>()));
    }
    return rollup;
}

// The body, else the payload's description: taken from the record column
// set's payload_description, or parsed from the stored column set's payload.
std::optional<std::string> description(const JsonSource& source) {
    if (auto body = source.text(pull_request_column::kBody)) return body;
    if (source.row().contains("payload_description")) return source.text(pull_request_column::kPayloadDescription);
    auto payload_text = source.text({"raw_payload_json", -1});
    if (!payload_text) return std::nullopt;
    Json payload = Json::parse(*payload_text, nullptr, /*allow_exceptions=*/false);
    if (!payload.is_object()) return std::nullopt;
    auto member = payload.find("description");
    if (member == payload.end() || !member->is_string()) return std::nullopt;
    return member->get<std::string>();
}

std::optional<std::string> description(const ViewSource& source) {
    if (auto body = source.text(pull_request_column::kBody)) return body;
    return source.text(pull_request_column::kPayloadDescription);
}

template <class Source>
PullRequestRecord record_fields(const Source& row, const std::string& now_text) {
    namespace column = pull_request_column;
    PullRequestRecord record;
    record.id = text_or(row, column::kId, "");
    record.repository = text_or(row, column::kRepository, "");
    record.number = row.integer(column::kNumber).value_or(0);
    record.title = text_or(row, column::kTitle, "");
    record.description = description(row);
    record.url = text_or(row, column::kUrl, "");
    record.author_id = text_or(row, column::kAuthor, "unknown");
    record.state = row.text(column::kMergedAt) ? "merged" : text_or(row, column::kState, "");
    record.is_draft = flag(row, column::kIsDraft);
    record.created_at = text_or(row, column::kCreatedAt, now_text);
    record.updated_at = text_or(row, column::kUpdatedAt, now_text);
    record.latest_commit_sha = text_or(row, column::kLatestCommit, "");
    record.additions = row.integer(column::kAdditions);
    record.deletions = row.integer(column::kDeletions);
    record.changed_files = row.integer(column::kChangedFiles);
    record.status_check_rollup = status_check_rollup(row.text(column::kStatusSummary));
    return record;
}

template <class Source>
void add_label(PullRequestRecord& record, const Source& row) {
    record.labels.push_back(
        {text_or(row, label_column::kName, ""), row.text(label_column::kColor), row.text(label_column::kDescription)});
}

template <class Source>
void add_assignee(PullRequestRecord& record, const Source& row) {
    record.assignee_ids.push_back(text_or(row, assignee_column::kLogin, ""));
}

// A team request has no login and so names no reviewer.
template <class Source>
void add_review_request(PullRequestRecord& record, const Source& row) {
    auto login = row.text(request_column::kLogin);
    if (!login) return;
    record.requested_reviewer_ids.push_back(*login);
    if (auto requested_at = row.text(request_column::kRequestedAt))
        record.review_requests.push_back({std::move(*login), std::move(*requested_at)});
}

template <class Source>
void add_comment(PullRequestRecord& record, const Source& row) {
    record.comments.push_back({text_or(row, comment_column::kId, ""), text_or(row, comment_column::kAuthor, "unknown"),
                               text_or(row, comment_column::kCreatedAt, "")});
}

template <class Source>
void add_review(PullRequestRecord& record, const Source& row) {
    namespace column = review_column;
    record.reviews.push_back({text_or(row, column::kId, ""), text_or(row, column::kReviewer, "unknown"),
                              text_or(row, column::kDecision, ""), text_or(row, column::kSubmittedAt, ""),
                              row.text(column::kCommit), row.text(column::kBody)});
}

// Without participants: they come from their own read.
template <class Source>
void add_thread(PullRequestRecord& record, const Source& row) {
    namespace column = thread_column;
    domain::ReviewThreadRecord item;
    item.id = text_or(row, column::kId, "");
    item.is_resolved = flag(row, column::kIsResolved);
    item.is_outdated = flag(row, column::kIsOutdated);
    item.last_actor_id = row.text(column::kLastActor);
    item.file_path = row.text(column::kFilePath);
    item.line = row.integer(column::kLine);
    item.start_line = row.integer(column::kStartLine);
    item.side = row.text(column::kSide);
    item.last_activity_at = text_or(row, column::kLastActivityAt, "");
    record.threads.push_back(std::move(item));
}

template <class Source>
void add_activity(PullRequestRecord& record, const Source& row) {
    namespace column = activity_column;
    record.activity.push_back({text_or(row, column::kId, ""), text_or(row, column::kType, ""),
                               text_or(row, column::kActor, "unknown"), text_or(row, column::kOccurredAt, ""),
                               text_or(row, column::kTitle, ""), row.text(column::kBody), row.text(column::kUrl),
                               row.text(column::kDiffUrl)});
}

}  // namespace

PullRequestRecord assemble_pull_request_record(const store::Row& row, const PullRequestChildRows& children,
                                               const std::string& now_text) {
    PullRequestRecord record = record_fields(JsonSource(row), now_text);
    for (const store::Row& label : children.labels) add_label(record, JsonSource(label));
    for (const store::Row& assignee : children.assignees) add_assignee(record, JsonSource(assignee));
    for (const store::Row& request : children.review_requests) add_review_request(record, JsonSource(request));
    for (const store::Row& comment : children.conversation_comments) add_comment(record, JsonSource(comment));
    for (const store::Row& comment : children.review_comments) add_comment(record, JsonSource(comment));
    for (const store::Row& review : children.reviews) add_review(record, JsonSource(review));
    for (const store::Row& thread : children.threads) {
        add_thread(record, JsonSource(thread));
        if (auto participants = children.participants_by_thread.find(record.threads.back().id);
            participants != children.participants_by_thread.end()) {
            record.threads.back().participant_ids = participants->second;
        }
    }
    for (const store::Row& event : children.activity) add_activity(record, JsonSource(event));
    return record;
}

PullRequestChildRows read_pull_request_children(store::StatementRunner& runner, const std::string& pull_request_id) {
    PullRequestChildRows children;
    auto read = [&](ChildList list) { return read_child_rows(runner, list, pull_request_id, ChildColumns::ForRecord); };
    children.review_requests = read(ChildList::ReviewRequests);
    children.reviews = read(ChildList::Reviews);
    children.threads = read(ChildList::Threads);
    children.activity = read(ChildList::Activity);
    children.conversation_comments = read(ChildList::ConversationComments);
    children.review_comments = read(ChildList::ReviewComments);
    children.labels = read(ChildList::Labels);
    children.assignees = read(ChildList::Assignees);
    for (const store::Row& participant : read_thread_participants(runner, {pull_request_id})) {
        const JsonSource source(participant);
        children.participants_by_thread[text_or(source, participant_column::kThread, "")].push_back(
            text_or(source, participant_column::kLogin, ""));
    }
    return children;
}

std::vector<PullRequestRecord> read_pull_request_records(store::StatementRunner& runner,
                                                         const PullRequestSelection& selection, TimePoint now,
                                                         ChildColumns children) {
    const std::string now_text = format_iso_time(now);
    std::vector<PullRequestRecord> records;
    visit_pull_request_rows(runner, selection, now, PullRequestColumns::ForRecord, [&](const store::RowView& row) {
        records.push_back(record_fields(ViewSource(row), now_text));
    });
    if (records.empty()) return {};

    // Keys view the records' ids, which stay in place: the list is complete
    // before the first key is taken.
    std::vector<std::string> ids;
    std::unordered_map<std::string_view, size_t> position;
    ids.reserve(records.size());
    for (size_t index = 0; index < records.size(); ++index) {
        ids.push_back(records[index].id);
        position.emplace(records[index].id, index);
    }

    // One query per child table for the whole selection; each row goes
    // straight into its pull request's record, which keeps the query's order
    // within it. Conversation comments come before inline ones.
    auto distribute = [&](ChildList list, Column pull_request, void (*add)(PullRequestRecord&, const ViewSource&)) {
        visit_child_rows(runner, list, ids, children, [&](const store::RowView& row) {
            auto key = row.text_view(pull_request.position);
            if (!key) return;
            if (auto found = position.find(*key); found != position.end()) add(records[found->second], ViewSource(row));
        });
    };
    distribute(ChildList::ReviewRequests, request_column::kPullRequest, &add_review_request<ViewSource>);
    distribute(ChildList::Reviews, review_column::kPullRequest, &add_review<ViewSource>);
    distribute(ChildList::Threads, thread_column::kPullRequest, &add_thread<ViewSource>);
    distribute(ChildList::Activity, activity_column::kPullRequest, &add_activity<ViewSource>);
    distribute(ChildList::ConversationComments, comment_column::kPullRequest, &add_comment<ViewSource>);
    distribute(ChildList::ReviewComments, comment_column::kPullRequest, &add_comment<ViewSource>);
    distribute(ChildList::Labels, label_column::kPullRequest, &add_label<ViewSource>);
    distribute(ChildList::Assignees, assignee_column::kPullRequest, &add_assignee<ViewSource>);

    // The threads are complete too, so their ids can be viewed the same way.
    std::unordered_map<std::string_view, domain::ReviewThreadRecord*> thread_by_id;
    for (PullRequestRecord& record : records)
        for (domain::ReviewThreadRecord& thread : record.threads) thread_by_id.emplace(thread.id, &thread);
    if (thread_by_id.empty()) return records;
    visit_thread_participants(runner, ids, [&](const store::RowView& row) {
        auto thread_id = row.text_view(participant_column::kThread.position);
        if (!thread_id) return;
        if (auto found = thread_by_id.find(*thread_id); found != thread_by_id.end())
            found->second->participant_ids.push_back(row.text(participant_column::kLogin.position).value_or(""));
    });
    return records;
}

}  // namespace quorvane::readmodel

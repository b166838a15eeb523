#include "core/readmodel/pull_request_records.hpp"

#include <cmath>
#include <unordered_map>
#include <utility>

#include "core/util/time.hpp"

namespace quorvane::readmodel {

namespace {

using domain::PullRequestRecord;

std::optional<std::string> optional_text(const store::Row& row, const char* column) {
    auto found = row.find(column);
    if (found == row.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

std::string text_or(const store::Row& row, const char* column, const std::string& fallback) {
    return optional_text(row, column).value_or(fallback);
}

std::optional<long long> optional_integer(const store::Row& row, const char* column) {
    auto found = row.find(column);
    if (found == row.end()) return std::nullopt;
    if (found->is_number_integer()) return found->get<long long>();
    if (found->is_number_float()) return static_cast<long long>(std::llround(found->get<double>()));
    return std::nullopt;
}

bool flag(const store::Row& row, const char* column) { return optional_integer(row, column).value_or(0) != 0; }

// The stored summary counts only when it parses and names one of the three
// states; anything else means "no checks known".
std::optional<domain::StatusCheckRollup> status_check_rollup(const store::Row& row) {
    auto text = optional_text(row, "status_check_summary_json");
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

std::optional<std::string> description(const store::Row& row) {
    if (auto body = optional_text(row, "body")) return body;
    if (row.contains("payload_description")) return optional_text(row, "payload_description");
    auto payload_text = optional_text(row, "raw_payload_json");
    if (!payload_text) return std::nullopt;
    Json payload = Json::parse(*payload_text, nullptr, /*allow_exceptions=*/false);
    if (!payload.is_object()) return std::nullopt;
    auto member = payload.find("description");
    if (member == payload.end() || !member->is_string()) return std::nullopt;
    return member->get<std::string>();
}

// An activity row's addresses: the url and diff_url columns of the stored
// form, or the [url, diffUrl] list of the record form; only texts count.
std::pair<std::optional<std::string>, std::optional<std::string>> activity_links(const store::Row& row) {
    auto links_text = optional_text(row, "payload_links");
    if (!links_text) return {optional_text(row, "url"), optional_text(row, "diff_url")};
    Json links = Json::parse(*links_text, nullptr, /*allow_exceptions=*/false);
    if (!links.is_array() || links.size() != 2) return {};
    auto text = [](const Json& value) {
        return value.is_string() ? std::optional<std::string>(value.get<std::string>()) : std::nullopt;
    };
    return {text(links[0]), text(links[1])};
}

void add_comments(std::vector<domain::CommentRecord>& comments, const store::Rows& rows) {
    for (const store::Row& row : rows) {
        comments.push_back({text_or(row, "id", ""), text_or(row, "author_login", "unknown"),
                            text_or(row, "created_at_github", "")});
    }
}

}  // namespace

PullRequestRecord assemble_pull_request_record(const store::Row& row, const PullRequestChildRows& children,
                                               const std::string& now_text) {
    PullRequestRecord record;
    record.id = text_or(row, "id", "");
    record.repository = text_or(row, "repository_full_name", "");
    record.number = optional_integer(row, "number").value_or(0);
    record.title = text_or(row, "title", "");
    record.description = description(row);
    record.url = text_or(row, "url", "");
    record.author_id = text_or(row, "author_login", "unknown");
    record.state = optional_text(row, "merged_at") ? "merged" : text_or(row, "state", "");
    record.is_draft = flag(row, "is_draft");
    record.created_at = text_or(row, "github_created_at", now_text);
    record.updated_at = text_or(row, "github_updated_at", now_text);
    record.latest_commit_sha = text_or(row, "latest_commit_sha", "");
    record.additions = optional_integer(row, "additions");
    record.deletions = optional_integer(row, "deletions");
    record.changed_files = optional_integer(row, "changed_files");
    record.status_check_rollup = status_check_rollup(row);

    for (const store::Row& label : children.labels) {
        record.labels.push_back(
            {text_or(label, "name", ""), optional_text(label, "color"), optional_text(label, "description")});
    }
    for (const store::Row& assignee : children.assignees) record.assignee_ids.push_back(text_or(assignee, "login", ""));

    // A team request has no login and so names no reviewer.
    for (const store::Row& request : children.review_requests) {
        auto login = optional_text(request, "login");
        if (!login) continue;
        record.requested_reviewer_ids.push_back(*login);
        if (auto requested_at = optional_text(request, "requested_at"))
            record.review_requests.push_back({*login, *requested_at});
    }

    add_comments(record.comments, children.conversation_comments);
    add_comments(record.comments, children.review_comments);

    for (const store::Row& review : children.reviews) {
        record.reviews.push_back({text_or(review, "id", ""), text_or(review, "reviewer_login", "unknown"),
                                  text_or(review, "decision", ""), text_or(review, "submitted_at", ""),
                                  optional_text(review, "commit_sha"), optional_text(review, "body")});
    }

    for (const store::Row& thread : children.threads) {
        domain::ReviewThreadRecord item;
        item.id = text_or(thread, "id", "");
        item.is_resolved = flag(thread, "is_resolved");
        item.is_outdated = flag(thread, "is_outdated");
        if (auto participants = children.participants_by_thread.find(item.id);
            participants != children.participants_by_thread.end()) {
            item.participant_ids = participants->second;
        }
        item.last_actor_id = optional_text(thread, "last_actor_login");
        item.file_path = optional_text(thread, "file_path");
        item.line = optional_integer(thread, "line");
        item.start_line = optional_integer(thread, "start_line");
        item.side = optional_text(thread, "diff_side");
        item.last_activity_at = text_or(thread, "last_activity_at", "");
        record.threads.push_back(std::move(item));
    }

    for (const store::Row& event : children.activity) {
        auto [url, diff_url] = activity_links(event);
        record.activity.push_back({text_or(event, "id", ""), text_or(event, "event_type", ""),
                                   text_or(event, "actor_login", "unknown"), text_or(event, "occurred_at", ""),
                                   text_or(event, "title", ""), optional_text(event, "body"), std::move(url),
                                   std::move(diff_url)});
    }
    return record;
}

PullRequestChildRows read_pull_request_children(store::StatementRunner& runner, const std::string& pull_request_id) {
    PullRequestChildRows children;
    auto read = [&](ChildList list) {
        return read_child_rows(runner, list, pull_request_id, ChildColumns::ForRecord);
    };
    children.review_requests = read(ChildList::ReviewRequests);
    children.reviews = read(ChildList::Reviews);
    children.threads = read(ChildList::Threads);
    children.activity = read(ChildList::Activity);
    children.conversation_comments = read(ChildList::ConversationComments);
    children.review_comments = read(ChildList::ReviewComments);
    children.labels = read(ChildList::Labels);
    children.assignees = read(ChildList::Assignees);
    std::vector<std::string> thread_ids;
    for (const store::Row& thread : children.threads) thread_ids.push_back(text_or(thread, "id", ""));
    for (store::Row& participant : read_thread_participants(runner, thread_ids)) {
        children.participants_by_thread[text_or(participant, "review_thread_id", "")].push_back(
            text_or(participant, "login", ""));
    }
    return children;
}

std::vector<PullRequestRecord> read_pull_request_records(store::StatementRunner& runner,
                                                         const PullRequestSelection& selection, TimePoint now) {
    store::Rows rows = read_pull_request_rows(runner, selection, now, PullRequestColumns::ForRecord);
    if (rows.empty()) return {};

    std::vector<std::string> ids;
    std::unordered_map<std::string, size_t> position;
    ids.reserve(rows.size());
    for (const store::Row& row : rows) {
        ids.push_back(text_or(row, "id", ""));
        position.emplace(ids.back(), ids.size() - 1);
    }

    // One query per child table for the whole selection; each row goes to
    // its pull request's list, which keeps the query's order within it.
    std::vector<PullRequestChildRows> children(rows.size());
    auto distribute = [&](ChildList list, store::Rows PullRequestChildRows::*member) {
        for (store::Row& child : read_child_rows(runner, list, ids, ChildColumns::ForRecord)) {
            auto found = position.find(text_or(child, "pull_request_id", ""));
            if (found != position.end()) (children[found->second].*member).push_back(std::move(child));
        }
    };
    distribute(ChildList::ReviewRequests, &PullRequestChildRows::review_requests);
    distribute(ChildList::Reviews, &PullRequestChildRows::reviews);
    distribute(ChildList::Threads, &PullRequestChildRows::threads);
    distribute(ChildList::Activity, &PullRequestChildRows::activity);
    distribute(ChildList::ConversationComments, &PullRequestChildRows::conversation_comments);
    distribute(ChildList::ReviewComments, &PullRequestChildRows::review_comments);
    distribute(ChildList::Labels, &PullRequestChildRows::labels);
    distribute(ChildList::Assignees, &PullRequestChildRows::assignees);

    std::vector<std::string> thread_ids;
    std::unordered_map<std::string, size_t> thread_owner;
    for (size_t index = 0; index < children.size(); ++index) {
        for (const store::Row& thread : children[index].threads) {
            thread_ids.push_back(text_or(thread, "id", ""));
            thread_owner.emplace(thread_ids.back(), index);
        }
    }
    for (store::Row& participant : read_thread_participants(runner, thread_ids)) {
        std::string thread_id = text_or(participant, "review_thread_id", "");
        auto owner = thread_owner.find(thread_id);
        if (owner == thread_owner.end()) continue;
        children[owner->second].participants_by_thread[thread_id].push_back(text_or(participant, "login", ""));
    }

    const std::string now_text = format_iso_time(now);
    std::vector<PullRequestRecord> records;
    records.reserve(rows.size());
    for (size_t index = 0; index < rows.size(); ++index)
        records.push_back(assemble_pull_request_record(rows[index], children[index], now_text));
    return records;
}

}  // namespace quorvane::readmodel

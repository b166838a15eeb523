/*
 * Builds a pull request record from JSON rows, one pull request at a time.
 * read_pull_request_children collects the child rows, and assemble_pull_request_record combines
 * them with the pull request's own row. Each row is wrapped in a JsonSource, through which
 * record_fields and the add functions read columns by name.
 */
#include "tests/support/record_oracle.hpp"

#include <cmath>

#include "core/readmodel/pull_request_rows.hpp"
#include "core/readmodel/record_fields.hpp"

namespace quorvane::readmodel::testing {

namespace {

using namespace record_rows;

// A selected JSON row, read by column name.
class JsonSource {
public:
    explicit JsonSource(const store::Row& row) : row_(row) {}
    // A missing column, a null and a value of another type all come back as nullopt, so callers
    // cannot tell them apart.
    std::optional<std::string> text(Column column) const {
        auto found = row_.find(column.name);
        if (found == row_.end() || !found->is_string()) return std::nullopt;
        return found->get<std::string>();
    }
    std::optional<long long> integer(Column column) const {
        auto found = row_.find(column.name);
        if (found == row_.end()) return std::nullopt;
        // Integers are taken first so that large ones do not lose digits by passing through a
        // double.
        if (found->is_number_integer()) return found->get<long long>();
        // Rounds to the nearest integer, halves away from zero: 2.5 gives 3 and -2.5 gives -3.
        if (found->is_number_float()) return static_cast<long long>(std::llround(found->get<double>()));
        return std::nullopt;
    }
    // The body, else the payload's description: from the record column
    // set's payload_description, or parsed from the stored set's payload.
    std::optional<std::string> description() const {
        // An empty body is still a string, so it is returned and the payload is not consulted.
        if (auto body = text(pull_request_column::kBody)) return body;
        // The column's presence decides, not its value: if it is there but null, the result is
        // nullopt and no payload is parsed.
        if (row_.contains("payload_description")) return text(pull_request_column::kPayloadDescription);
        // Lookup here goes by name alone, so the -1 beside it is not used.
        auto payload_text = text({"raw_payload_json", -1});
        if (!payload_text) return std::nullopt;
        // With exceptions off, malformed text gives a discarded value, which is no object and so
        // ends in nullopt on the next line.
        Json payload = Json::parse(*payload_text, nullptr, /*allow_exceptions=*/false);
        if (!payload.is_object()) return std::nullopt;
        auto member = payload.find("description");
        if (member == payload.end() || !member->is_string()) return std::nullopt;
        return member->get<std::string>();
    }

private:
    // Not owned: the row must outlive the source, so sources are made for a single call or loop
    // turn.
    const store::Row& row_;
};

}  // namespace

domain::PullRequestRecord assemble_pull_request_record(const store::Row& row, const PullRequestChildRows& children,
                                                       const std::string& now_text) {
    domain::PullRequestRecord record = record_fields(JsonSource(row), now_text);
    for (const store::Row& label : children.labels) add_label(record, JsonSource(label));
    for (const store::Row& assignee : children.assignees) add_assignee(record, JsonSource(assignee));
    for (const store::Row& request : children.review_requests) add_review_request(record, JsonSource(request));
    for (const store::Row& comment : children.conversation_comments) add_comment(record, JsonSource(comment));
    for (const store::Row& comment : children.review_comments) add_comment(record, JsonSource(comment));
    for (const store::Row& review : children.reviews) add_review(record, JsonSource(review));
    for (const store::Row& thread : children.threads) {
        // Has to come before the participant lookup, which takes threads.back() to be the thread
        // just added. A thread without participant rows keeps what add_thread gave it.
        add_thread(record, JsonSource(thread));
        if (auto participants = children.participants_by_thread.find(record.threads.back().id);
            participants != children.participants_by_thread.end()) {
            record.threads.back().participant_ids = participants->second;
        }
    }
    for (const store::Row& event : children.activity) add_activity(record, JsonSource(event));
    return record;
}

PullRequestChildRows read_pull_request_children(store::StatementRunner& runner, const std::string& pull_request_id,
                                                ChildColumns columns) {
    PullRequestChildRows children;
    // Fixes the runner, the id and the column set, so that every list is read for the same pull
    // request with the same columns.
    auto read = [&](ChildList list) { return read_child_rows(runner, list, pull_request_id, columns); };
    children.review_requests = read(ChildList::ReviewRequests);
    children.reviews = read(ChildList::Reviews);
    children.threads = read(ChildList::Threads);
    children.activity = read(ChildList::Activity);
    children.conversation_comments = read(ChildList::ConversationComments);
    children.review_comments = read(ChildList::ReviewComments);
    children.labels = read(ChildList::Labels);
    children.assignees = read(ChildList::Assignees);
    // One call returns the participants of all the threads, which are then grouped by thread id:
    // rows (t1, a), (t2, b), (t1, c) give t1 the logins a and c, and t2 the login b. A missing id
    // or login is kept as an empty string.
    for (const store::Row& participant : read_thread_participants(runner, {pull_request_id})) {
        const JsonSource source(participant);
        children.participants_by_thread[text_or(source, participant_column::kThread, "")].push_back(
            text_or(source, participant_column::kLogin, ""));
    }
    return children;
}

}  // namespace quorvane::readmodel::testing

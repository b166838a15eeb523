/*
 * Builds pull-request records by reading the parent rows first and attaching the child rows in
 * memory. The parents become records in selection order, and their ids drive the batched child
 * queries, whose rows find their record through an id-to-index map. Thread participants come last,
 * because they are matched to threads that must already be attached. ViewSource adapts a database
 * row to the column reads that the shared record templates make.
 */
#include "core/readmodel/pull_request_records.hpp"

#include <cmath>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/readmodel/record_fields.hpp"
#include "core/util/time.hpp"

namespace quorvane::readmodel {

namespace record_rows {

// Parsing without exceptions turns malformed text into a discarded value, which is not an object,
// so it gives nothing just as absent text does. An unaccepted state drops the whole rollup,
// whereas a missing or non-numeric totalCount only leaves the count unset.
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
        // A count stored as a real is rounded rather than truncated: 11.6 becomes 12.
        rollup.total_count = total->is_number_integer() ? total->get<long long>()
                                                        : static_cast<long long>(std::llround(total->get<double>()));
    }
    return rollup;
}

}  // namespace record_rows

namespace {

using domain::PullRequestRecord;
using namespace record_rows;

// A visited row of the record column set, read by column position.
class ViewSource {
public:
    explicit ViewSource(const store::RowView& row) : row_(row) {}
    std::optional<std::string> text(Column column) const { return row_.text(column.position); }
    // Falls back to a real rounded to the nearest integer, halves away from zero, so 2.5 gives 3.
    // A column that yields neither stays absent instead of reading as zero.
    std::optional<long long> integer(Column column) const {
        if (auto value = row_.integer(column.position)) return static_cast<long long>(*value);
        if (auto value = row_.real(column.position)) return static_cast<long long>(std::llround(*value));
        return std::nullopt;
    }
    // Presence decides, not content: an empty but non-null body still wins. The ForRecord query
    // follows the same rule and leaves the payload column null when a body exists.
    std::optional<std::string> description() const {
        if (auto body = text(pull_request_column::kBody)) return body;
        return text(pull_request_column::kPayloadDescription);
    }

private:
    // Borrowed, so a ViewSource must not outlive the row it wraps.
    const store::RowView& row_;
};

}  // namespace

std::vector<PullRequestRecord> read_pull_request_records(store::StatementRunner& runner,
                                                         const PullRequestSelection& selection, TimePoint now,
                                                         ChildColumns children) {
    // Formatted once, so all records of this read are built against the same time.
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
            // Child rows arrive ordered by pull-request id, not in selection order, so the record
            // is looked up by id for each row.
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
    // The map holds pointers into the records' thread vectors, so neither those vectors nor the
    // record list may grow from here until the participants are attached.
    for (PullRequestRecord& record : records)
        for (domain::ReviewThreadRecord& thread : record.threads) thread_by_id.emplace(thread.id, &thread);
    // Without threads no participant could be matched, so that query is skipped.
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

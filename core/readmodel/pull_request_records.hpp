#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/domain/pull_request_record.hpp"
#include "core/readmodel/pull_request_rows.hpp"
#include "core/store/database.hpp"
#include "core/util/clock.hpp"

namespace quorvane::readmodel {

// Everything one record is built from besides its own row, each list in the
// order read_child_rows gives it (either column set).
struct PullRequestChildRows {
    store::Rows review_requests;
    store::Rows reviews;
    store::Rows threads;
    store::Rows activity;
    store::Rows conversation_comments;
    store::Rows review_comments;
    store::Rows labels;
    store::Rows assignees;
    // Participant logins by thread id, in participant row order.
    std::map<std::string, std::vector<std::string>, std::less<>> participants_by_thread;
};

// Builds one record from a row read with PullRequestColumns::ForRecord (or
// Stored, whose raw payload then supplies the description fallback) and its
// child rows. `now_text` stands in for missing creation and update times.
// Never fails on data: unparsable summaries or payloads only lose the
// members they would have given.
domain::PullRequestRecord assemble_pull_request_record(const store::Row& row, const PullRequestChildRows& children,
                                                       const std::string& now_text);

// The records of a selection, in its order. All child rows of all selected
// pull requests are read with one query per child table (plus one for the
// thread participants), so the cost does not grow with a query per pull
// request. `children` is ForRecord or, for records that only feed derived
// views, ForDerivation. Throws Error on a store failure.
std::vector<domain::PullRequestRecord> read_pull_request_records(store::StatementRunner& runner,
                                                                 const PullRequestSelection& selection, TimePoint now,
                                                                 ChildColumns children = ChildColumns::ForRecord);

// The child rows of one pull request in the record column set: one query per
// child table with the id as its parameter, then the participants of its
// threads.
PullRequestChildRows read_pull_request_children(store::StatementRunner& runner, const std::string& pull_request_id);

}  // namespace quorvane::readmodel

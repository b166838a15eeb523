#pragma once

// The per-pull-request way of reading records: one query per child table
// and pull request, read by column name. The batched read replaced it; it
// stays as the oracle the batched read is checked and measured against.

#include <map>
#include <string>
#include <vector>

#include "core/domain/pull_request_record.hpp"
#include "core/readmodel/pull_request_rows.hpp"
#include "core/store/database.hpp"

namespace quorvane::readmodel::testing {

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
domain::PullRequestRecord assemble_pull_request_record(const store::Row& row, const PullRequestChildRows& children,
                                                       const std::string& now_text);

// The child rows of one pull request (the record column set unless told
// otherwise): one query per child table with the id as its parameter, then the
// participants of its threads.
PullRequestChildRows read_pull_request_children(store::StatementRunner& runner, const std::string& pull_request_id,
                                                ChildColumns columns = ChildColumns::ForRecord);

}  // namespace quorvane::readmodel::testing

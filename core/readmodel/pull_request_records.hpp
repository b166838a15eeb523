#pragma once

#include <string>
#include <vector>

#include "core/domain/pull_request_record.hpp"
#include "core/readmodel/pull_request_rows.hpp"
#include "core/store/database.hpp"
#include "core/util/clock.hpp"

namespace quorvane::readmodel {

// The records of a selection, in its order. All child rows of all selected
// pull requests are read with one query per child table (plus one for the
// thread participants), so the cost does not grow with a query per pull
// request. `children` is ForRecord or, for records that only feed derived
// views, ForDerivation. Throws Error on a store failure.
std::vector<domain::PullRequestRecord> read_pull_request_records(store::StatementRunner& runner,
                                                                 const PullRequestSelection& selection, TimePoint now,
                                                                 ChildColumns children = ChildColumns::ForRecord);

}  // namespace quorvane::readmodel

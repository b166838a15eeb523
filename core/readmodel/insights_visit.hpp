#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "core/store/database.hpp"
#include "core/util/clock.hpp"
#include "core/util/json.hpp"

namespace quorvane::readmodel {

// The "reviewer last visited" memory of one start of the service. The first
// visit reads the time of the previous run's latest visit and keeps it, so
// every answer of this run names the same previous visit however often the
// screen is opened.
//
// Thread safe.
class InsightsVisit {
public:
    // Records the current time as the latest visit and returns
    // { previousVisitAt? }. Throws Error when the stored record is not valid
    // JSON (nothing is remembered then, so a later call reads again).
    Json visit(store::StatementRunner& runner, const Clock& clock);

private:
    std::mutex mutex_;
    bool remembered_ = false;
    std::optional<std::string> previous_visit_at_;
};

}  // namespace quorvane::readmodel

#pragma once

#include "core/service/context.hpp"

namespace quorvane::service {

// Files the GitHub quota the sync engine's answers reported since it was
// last taken, so a later process (a status report) can say how much is left.
// Never fails the caller over it: a store failure is logged.
void keep_github_rate_limits(ServiceContext& context);

}  // namespace quorvane::service

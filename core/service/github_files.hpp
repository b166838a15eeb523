#pragma once

#include "core/git/pull_request_diff.hpp"
#include "core/service/context.hpp"

namespace quorvane::service {

// GitHub's changed-file list of a pull request, through a client of its own
// for each call: the fallback when no mirror can answer.
review::GithubFileLister github_file_lister(ServiceContext& context);

}  // namespace quorvane::service

#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/platform/paths.hpp"

namespace quorvane::platform {

// The narrow directory commands of local code review. Each is confined to its
// own directory; every failure is thrown as Error carrying the platform's
// description of the failed I/O operation.
std::vector<std::string> mirror_dir_names(const AppPaths& paths);
void delete_all_mirrors(const AppPaths& paths);
void remove_mirror_dir(const AppPaths& paths, const std::string& name);
std::string codex_scratch_dir(const AppPaths& paths);
void prepare_review_worktree_for_codex(const AppPaths& paths, const std::string& worktree_path);

}  // namespace quorvane::platform

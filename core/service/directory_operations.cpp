/*
 * Registers the operations that list and delete mirror directories, name the Codex scratch
 * directory and prepare a review worktree. Each handler passes the context's paths to a platform
 * function and is marked for the main thread, so the host keeps these calls in arrival order.
 * Handlers with nothing to report answer JSON null.
 */
#include "core/platform/directories.hpp"
#include "core/service/operations.hpp"

namespace quorvane::service {

void register_directory_operations(OperationTable& table, ServiceContext& context) {
    // The handlers capture this reference into the context, so the context must outlive the table.
    const auto& paths = context.paths();
    table.add({"mirror_dir_names",
               {},
               [&paths](const Json&) { return Json(platform::mirror_dir_names(paths)); },
               Execution::MainThread});
    table.add({"delete_all_mirrors",
               {},
               [&paths](const Json&) {
                   platform::delete_all_mirrors(paths);
                   return Json();
               },
               Execution::MainThread});
    table.add({"remove_mirror_dir",
               {{"name", ArgumentType::Text}},
               [&paths](const Json& arguments) {
                   // Validation has already refused a missing or non-text name, so reading it as a
                   // string cannot fail on its type.
                   platform::remove_mirror_dir(paths, arguments["name"].get<std::string>());
                   return Json();
               },
               Execution::MainThread});
    table.add({"codex_scratch_dir",
               {},
               [&paths](const Json&) { return Json(platform::codex_scratch_dir(paths)); },
               Execution::MainThread});
    table.add({"prepare_review_worktree_for_codex",
               {{"worktreePath", ArgumentType::Text}},
               [&paths](const Json& arguments) {
                   platform::prepare_review_worktree_for_codex(paths, arguments["worktreePath"].get<std::string>());
                   return Json();
               },
               Execution::MainThread});
}

}  // namespace quorvane::service

/*
 * Exposes the mirror, Codex scratch and review worktree directory helpers as named operations.
 * Four of them run on the main thread and work from the app paths alone; deleting all mirrors runs
 * as long worker work and goes through the context's Mirrors. Those with nothing to report answer
 * JSON null, so a failure shows only as an exception.
 */
#include "core/git/mirror.hpp"
#include "core/platform/directories.hpp"
#include "core/service/operations.hpp"

namespace quorvane::service {

void register_directory_operations(OperationTable& table, ServiceContext& context) {
    // A reference to the context's own member, captured by the handlers, so the context must
    // outlive the table.
    const auto& paths = context.paths();
    table.add({"mirror_dir_names",
               {},
               [&paths](const Json&) { return Json(platform::mirror_dir_names(paths)); },
               Execution::MainThread});
    // The same as deleteDesktopMirrors: refused while mirror work holds a
    // lock, and off the window's thread (a large tree takes a while to go).
    table.add({"delete_all_mirrors",
               {},
               [&context](const Json&) {
                   review::delete_mirrors(context.mirrors());
                   return Json();
               },
               Execution::Worker,
               WorkClass::Long});
    table.add({"remove_mirror_dir",
               {{"name", ArgumentType::Text}},
               [&paths](const Json& arguments) {
                   // Takes a directory name, not a path; the app paths supply the location.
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

/*
 * Adds two pull-request brief operations to the table, one that fetches a brief and one that
 * generates it as long work on a worker, both handing the pull request id and the optional search
 * query to the single PrBriefs the context owns.
 */
#include <memory>

#include "core/ai/brief.hpp"
#include "core/git/mirror.hpp"
#include "core/github/client.hpp"
#include "core/github/credentials.hpp"
#include "core/platform/http.hpp"
#include "core/service/github_files.hpp"
#include "core/service/operations.hpp"
#include "core/store/store.hpp"

namespace quorvane::service {

namespace {}  // namespace

// The handlers keep a raw pointer into the context, so the context has to outlive the table.
void register_brief_operations(OperationTable& table, ServiceContext& context) {
    // The context's briefs, shared with the background cycle.
    ai::PrBriefs* briefs = &context.pr_briefs();
    table.add({"getDesktopAiPrBrief", {kPullRequestId, kSearchQuery}, [briefs](const Json& arguments) {
                   auto result = briefs->get(arguments["pullRequestId"].get<std::string>(),
                                             optional_string(arguments, "githubSearchQuery"));
                   // Having no brief is an ordinary answer here, sent as JSON null and not as an
                   // error.
                   return result ? ai::to_json(*result) : Json(nullptr);
               }});
    table.add({"generateDesktopAiPrBrief",
               {kPullRequestId, kSearchQuery},
               [briefs](const Json& arguments) {
                   return ai::to_json(briefs->generate(arguments["pullRequestId"].get<std::string>(),
                                                       optional_string(arguments, "githubSearchQuery")));
               },
               Execution::Worker,
               WorkClass::Long});
}

}  // namespace quorvane::service

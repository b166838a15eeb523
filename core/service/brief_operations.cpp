#include <memory>

#include "core/ai/brief.hpp"
#include "core/github/client.hpp"
#include "core/github/credentials.hpp"
#include "core/platform/http.hpp"
#include "core/review/mirror.hpp"
#include "core/service/operations.hpp"
#include "core/store/store.hpp"

namespace quorvane::service {

namespace {

const Argument kPullRequestId{"pullRequestId", ArgumentType::Text};
const Argument kSearchQuery{"githubSearchQuery", ArgumentType::Text, Presence::Optional};

// GitHub's changed-file list through a client of its own for this call.
review::GithubFileLister github_file_lister(ServiceContext& context) {
    return [&context](const github::GithubCredentials& credentials, const review::StoredPullRequest& pull_request) {
        github::GithubClientOptions options;
        options.token = credentials.token;
        options.repositories = credentials.settings.repositories;
        options.api_base_url = credentials.settings.api_base_url;
        options.testing_api_base = context.options().github_api_base;
        auto client = github::GithubClient::create(std::move(options), std::make_shared<platform::CurlHttpClient>(),
                                                   context.clock(), context.sleeper());
        return client->list_pull_request_changed_files({pull_request.repository, pull_request.number});
    };
}

}  // namespace

void register_brief_operations(OperationTable& table, ServiceContext& context) {
    auto briefs = std::make_shared<ai::PrBriefs>(
        [&context]() -> store::Database& { return context.store().database(); }, context.ai_provider(),
        [&context] { return context.ai_account().resolve_call_config(); },
        [&context] { return context.github_account().credentials(); }, context.mirrors(), github_file_lister(context),
        context.clock());
    table.add({"getDesktopAiPrBrief", {kPullRequestId, kSearchQuery}, [briefs](const Json& arguments) {
                   auto result = briefs->get(arguments["pullRequestId"].get<std::string>(),
                                             optional_string(arguments, "githubSearchQuery"));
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

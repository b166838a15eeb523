/*
 * Registers the operations that report and save the GitHub settings and clear the token. They all
 * work on the context's one GithubAccount, captured by reference, and answer with what its methods
 * return, turned into JSON.
 */
#include "core/github/credentials.hpp"
#include "core/service/operations.hpp"

namespace quorvane::service {

void register_github_settings_operations(OperationTable& table, ServiceContext& context) {
    github::GithubAccount& account = context.github_account();
    table.add({"getDesktopGithubSettingsStatus", {}, [&account](const Json&) {
                   return accounts::to_json(account.status());
               }});
    table.add({"saveDesktopGithubSettings",
               {{"repositories", ArgumentType::Text},
                {"token", ArgumentType::Text, Presence::Optional},
                {"viewerLogin", ArgumentType::Text, Presence::Optional},
                {"apiBaseUrl", ArgumentType::Text, Presence::Optional}},
               [&account](const Json& arguments) {
                   // Only the repositories are required; the other values may be absent and are
                   // passed on as such. The order must match the members of GithubSettingsInput,
                   // since mixing up the optional texts would still compile.
                   github::GithubSettingsInput input{
                       arguments["repositories"].get<std::string>(), optional_string(arguments, "token"),
                       optional_string(arguments, "viewerLogin"), optional_string(arguments, "apiBaseUrl")};
                   return accounts::to_json(account.save(input));
               }});
    table.add(
        {"clearDesktopGithubToken", {}, [&account](const Json&) { return accounts::to_json(account.clear_token()); }});
}

}  // namespace quorvane::service

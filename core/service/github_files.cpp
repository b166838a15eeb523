/*
 * Makes the callable that asks GitHub for the changed files of a pull request. Each call builds a
 * new client from the credentials it receives, so nothing in the client carries over from an
 * earlier token or repository list.
 */
#include "core/service/github_files.hpp"

#include <memory>

#include "core/github/client.hpp"
#include "core/platform/http.hpp"

namespace quorvane::service {

review::GithubFileLister github_file_lister(ServiceContext& context) {
    return [&context](const github::GithubCredentials& credentials, const review::StoredPullRequest& pull_request) {
        github::GithubClientOptions options;
        options.token = credentials.token;
        options.repositories = credentials.settings.repositories;
        options.api_base_url = credentials.settings.api_base_url;
        // Empty unless a testing option was given, in which case the address from the settings
        // applies.
        options.testing_api_base = context.options().github_api_base;
        auto client = github::GithubClient::create(std::move(options), std::make_shared<platform::CurlHttpClient>(),
                                                   context.clock(), context.sleeper());
        return client->list_pull_request_changed_files({pull_request.repository, pull_request.number});
    };
}

}  // namespace quorvane::service

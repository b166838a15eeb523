#include "core/domain/pull_request_url.hpp"

#include <gtest/gtest.h>

namespace quorvane::domain {
namespace {

TEST(PullRequestWebUrl, OnlyThisPullRequestOnAGithubHostPasses) {
    struct Case {
        const char* name;
        const char* url;
        std::optional<std::string> expected;
    } cases[] = {
        {"the plain address", "https://github.com/octo/App/pull/12", "https://github.com/Octo/app/pull/12"},
        {"an enterprise host", "https://GHE.corp.example/octo/app/pull/12",
         "https://ghe.corp.example/Octo/app/pull/12"},
        {"a github name part", "https://code-github.example/octo/app/pull/12",
         "https://code-github.example/Octo/app/pull/12"},
        {"the testing host", "http://127.0.0.1:4567/octo/app/pull/12", "http://127.0.0.1:4567/Octo/app/pull/12"},
        {"another loopback port", "http://127.0.0.1:4568/octo/app/pull/12", std::nullopt},
        {"a query", "https://github.com/octo/app/pull/12?tab=files", std::nullopt},
        {"a fragment", "https://github.com/octo/app/pull/12#top", std::nullopt},
        {"a port", "https://github.com:8443/octo/app/pull/12", std::nullopt},
        {"the default port written out", "https://github.com:443/octo/app/pull/12", std::nullopt},
        {"an extra segment", "https://github.com/octo/app/pull/12/files", std::nullopt},
        {"a trailing slash", "https://github.com/octo/app/pull/12/", std::nullopt},
        {"another owner", "https://github.com/evil/app/pull/12", std::nullopt},
        {"another number", "https://github.com/octo/app/pull/13", std::nullopt},
        {"an issue", "https://github.com/octo/app/issues/12", std::nullopt},
        {"plain http", "http://github.com/octo/app/pull/12", std::nullopt},
        {"credentials", "https://me:secret@github.com/octo/app/pull/12", std::nullopt},
        {"a look-alike host", "https://githubusercontent.evil.example/octo/app/pull/12", std::nullopt},
        {"a host merely containing github", "https://notgithub.com/octo/app/pull/12", std::nullopt},
        {"javascript", "javascript:alert(1)//github.com/octo/app/pull/12", std::nullopt},
        {"a file", "file:///home/me/octo/app/pull/12", std::nullopt},
        {"not an address", "pull 12", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pull_request_web_url(c.url, "Octo/app", 12, "http://127.0.0.1:4567"), c.expected);
    }
    EXPECT_EQ(pull_request_web_url("http://127.0.0.1:4567/octo/app/pull/12", "Octo/app", 12), std::nullopt);
}

TEST(PullRequestWebUrl, ACharacterNoAddressCarriesFailsEvenWhenTheRepositoryNameHoldsIt) {
    const char* const repositories[] = {"oc\x7fto/app",     "oc\x1bto/app", "octo/ap\"p", "octo/a<b",
                                        "octo/caf\xC3\xA9", "octo/a{b}",    "oc to/app"};
    for (const char* repository : repositories) {
        SCOPED_TRACE(repository);
        const std::string url = std::string("https://github.com/") + repository + "/pull/12";
        EXPECT_EQ(pull_request_web_url(url, repository, 12), std::nullopt);
    }
}

}  // namespace
}  // namespace quorvane::domain

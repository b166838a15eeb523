#include "core/accounts/github_settings.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/util/error.hpp"

namespace quorvane::accounts {
namespace {

const std::string kInvalid = "GitHub API base URL must be a valid HTTPS URL.";
const std::string kUnsafe = "GitHub API base URL must be an HTTPS URL without credentials, query, or fragment.";
const std::string kUnsupported =
    "GitHub API base URL must be the public GitHub API endpoint (https://api.github.com) or a GitHub Enterprise URL "
    "ending in /api/v3 on a github or ghe host.";

// The address the rule gives, or "error: " and the message.
std::string outcome(const std::function<std::optional<std::string>()>& rule) {
    try {
        return rule().value_or("(absent)");
    } catch (const Error& error) {
        return std::string("error: ") + error.what();
    }
}

TEST(RepositoryList, KeepsOwnerNamePairsInOrderAndDropsTheRest) {
    using List = std::vector<std::string>;
    const std::pair<const char*, List> cases[] = {
        {"octo/alpha,noslash,octo/a/b,  octo/beta  ,octo/alpha", {"octo/alpha", "octo/beta", "octo/alpha"}},
        {"", {}},
        {"   ", {}},
        {" , ,", {}},
        {"octo /alpha,/alpha,octo/,octo/al pha", {}},
        {"\xc2\xa0octo/\xc3\xa4lpha\xe3\x80\x80", {"octo/\xc3\xa4lpha"}},
        {"a/b,a/b", {"a/b", "a/b"}},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parse_repository_list(text), expected);
    }
}

TEST(BaseAddress, CanonicalisesThePublicAndEnterpriseAddressesOnly) {
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::nullopt, "(absent)"},
        {"", "(absent)"},
        {"   ", "(absent)"},
        {"https://api.github.com", "https://api.github.com"},
        {" https://API.GitHub.com// ", "https://api.github.com"},
        {"https://GHE.Example.com:8443/api/v3///", "https://ghe.example.com/api/v3"},
        {"https://ghe.example.com/api/v3/extra", "error: " + kUnsupported},
        {"http://ghe.example.com/api/v3", "error: " + kUnsafe},
        {"https://ghe.example.com/api/v3?page=2", "error: " + kUnsafe},
        {"https://ghe.example.com/api/v3#top", "error: " + kUnsafe},
        {"https://user:secret@ghe.example.com/api/v3", "error: " + kUnsafe},
        {"ftp://ghe.example.com/api/v3", "error: " + kUnsafe},
        {"not an address", "error: " + kInvalid},
        {"ghe.example.com/api/v3", "error: " + kInvalid},
        {"https://", "error: " + kInvalid},
        {"https://ghe.example.com:99999/api/v3", "error: " + kInvalid},
        // Host parts are delimited by the ends, "." and "-".
        {"https://github.example.com/api/v3", "https://github.example.com/api/v3"},
        {"https://code.github-corp.io/api/v3", "https://code.github-corp.io/api/v3"},
        {"https://corp-ghe/api/v3", "https://corp-ghe/api/v3"},
        {"https://mygithub.example.com/api/v3", "error: " + kUnsupported},
        {"https://githubs.example.com/api/v3", "error: " + kUnsupported},
        {"https://example.com/api/v3", "error: " + kUnsupported},
        {"https://api.github.com/repos", "error: " + kUnsupported},
        {"https://ghe.example.com/", "error: " + kUnsupported},
        {"https://ghe.example.com/api/x/../v3", "https://ghe.example.com/api/v3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first.value_or("(absent)"));
        EXPECT_EQ(outcome([&c] { return normalize_api_base_url(c.first); }), c.second);
    }
}

TEST(ViewerLogin, IsTrimmedAndBlankIsAbsent) {
    EXPECT_EQ(normalize_viewer_login("  octocat "), "octocat");
    EXPECT_EQ(normalize_viewer_login("   "), std::nullopt);
    EXPECT_EQ(normalize_viewer_login(std::nullopt), std::nullopt);
}

TEST(StoredSettings, EveryReaderNormalisesTheRecordTheSameWay) {
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        std::string expected;  // the normalised record as JSON, or "error: ..."
    };
    const Case cases[] = {
        {"missing row", std::nullopt, R"({"repositories":[],"tokenConfigured":false})"},
        {"complete record",
         R"({"repositories":["a/b","bad"," c/d "],"viewerLogin":" me ","apiBaseUrl":"https://GHE.x.com/api/v3/",)"
         R"("tokenConfigured":true,"tokenStorage":"stronghold"})",
         R"({"repositories":["a/b","c/d"],"viewerLogin":" me ","apiBaseUrl":"https://ghe.x.com/api/v3",)"
         R"("tokenConfigured":true,"tokenStorage":"stronghold"})"},
        {"configured without storage", R"({"repositories":["a/b"],"tokenConfigured":true})",
         R"({"repositories":["a/b"],"tokenConfigured":false})"},
        {"configured as text", R"({"repositories":["a/b"],"tokenConfigured":"true","tokenStorage":"stronghold"})",
         R"({"repositories":["a/b"],"tokenConfigured":false})"},
        {"other storage", R"({"repositories":["a/b"],"tokenConfigured":true,"tokenStorage":"keyring"})",
         R"({"repositories":["a/b"],"tokenConfigured":false})"},
        {"members of the wrong type", R"({"repositories":"a/b","viewerLogin":7,"apiBaseUrl":null})",
         R"({"repositories":[],"tokenConfigured":false})"},
        {"entries joined and re-checked", R"({"repositories":["a/b,c/d",1,null,"e/f"]})",
         R"({"repositories":["a/b","c/d","e/f"],"tokenConfigured":false})"},
        {"not an object", R"(["a/b"])", R"({"repositories":[],"tokenConfigured":false})"},
        {"not JSON", "{repositories", "error"},
        {"address no longer valid", R"({"repositories":["a/b"],"apiBaseUrl":"http://ghe.x.com/api/v3"})",
         "error: " + kUnsafe},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string result;
        try {
            result = to_compact_text(to_json(github_settings_from_stored_text(c.stored)));
        } catch (const Error& error) {
            result = c.expected == "error" ? "error" : std::string("error: ") + error.what();
        }
        EXPECT_EQ(result, c.expected);
    }
}

TEST(StoredSettings, StatusAlwaysNamesTheVaultAsStorage) {
    GithubSettingsStatus status{{"a/b"}, std::nullopt, "https://ghe.x.com/api/v3", false};
    EXPECT_EQ(to_compact_text(to_json(status)),
              R"({"repositories":["a/b"],"apiBaseUrl":"https://ghe.x.com/api/v3","tokenConfigured":false,)"
              R"("storage":"stronghold"})");
}

}  // namespace
}  // namespace quorvane::accounts

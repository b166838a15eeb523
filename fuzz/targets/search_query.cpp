// The board filter text, rewritten into GitHub search text.
#include "core/github/listing.hpp"
#include "core/util/error.hpp"
#include "core/util/text.hpp"
#include "support.hpp"

using namespace quorvane;
using namespace quorvane::fuzz;

// Rewrites the input for two fixed repositories and checks that the resulting search is limited to
// pull requests and to some scope. An Error from the rewrite is an accepted outcome.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string> repositories{"octo/repo", "other-org/tools"};
    std::string query;
    try {
        query = github::rewrite_search_query(text_of(data, size), repositories);
    } catch (const Error&) {
        return 0;
    }
    const std::string lowered = ascii_lower(query);
    // Searches the lowered copy, so "Repo:octo/repo" satisfies "repo:"; failure messages still
    // show the query as written.
    auto names = [&](std::string_view term) { return lowered.find(term) != std::string::npos; };
    require(names("is:pr") || names("type:pr") || names("is:pull-request") || names("type:pull-request"),
            "rewrite_search_query: the search is not limited to pull requests", query);
    require(names("repo:") || names("org:") || names("user:"),
            "rewrite_search_query: the search is not limited to a scope", query);
    return 0;
}

// GitHub's search answers for the board filter, with the GraphQL detail
// batches they lead to.
#include "core/github/listing.hpp"
#include "core/util/error.hpp"
#include "github_support.hpp"

using namespace quorvane;
using namespace quorvane::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    silence_logs();
    GithubHarness harness(text_of(data, size));
    github::ListingScope scope;
    scope.repositories = {"octo/repo", "octo/tools"};
    std::vector<Json> snapshots;
    try {
        snapshots = github::list_by_search(harness.transport, scope, "is:open label:bug", {});
    } catch (const Error&) {
        return 0;
    }
    require(snapshots.size() <= github::kSearchResults, "list_by_search: more results than asked for");
    check_snapshots(snapshots, "");
    return 0;
}

// GitHub's REST listing pages (open and closed pull requests of a
// repository), with the GraphQL detail they lead to, as the sync reads them.
#include "core/github/listing.hpp"
#include "core/sync/normalize.hpp"
#include "core/util/error.hpp"
#include "core/util/time.hpp"
#include "github_support.hpp"

using namespace quorvane;
using namespace quorvane::fuzz;

// Input: the answers to the listing's requests in the order they are sent
// (see ScriptedHttp), "%%" between them.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    silence_logs();
    GithubHarness harness(text_of(data, size));
    github::ListingScope scope;
    scope.repositories = {"octo/repo"};
    std::vector<Json> snapshots;
    try {
        snapshots = github::list_by_repository(harness.transport, scope, harness.clock, {});
    } catch (const Error&) {
        return 0;
    }
    check_snapshots(snapshots, "octo/repo");
    return 0;
}
